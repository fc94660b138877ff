// Object-only sections end to end: a relocatable link whose inputs hold a
// mixed object (an object with a ".gnu_object_only" section, made here by
// llvm-objcopy) writes the plain code of its inputs, linked a second time,
// as the output's own ".gnu_object_only" section; the temporaries the link
// extracts go away unless --plugin-save-temps keeps them. Inputs are
// llvm-mc objects; llvm-objcopy and llvm-readelf read the outputs.
#include <gtest/gtest.h>
#include <dirent.h>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#include "regex-text.h"
#include "run.h"
#include "zelk-suite.h"

namespace
{
class ObjectOnly : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    const std::pair<const char *, const char *> sources[] = {
      { "def.o", "  .text\n  .globl foo\nfoo: blr\n" },
      { "ref1.o", "  .data\n  .globl r1\nr1: .quad foo\n" },
      { "g.o", "  .text\n  .globl g\ng: blr\n" },
      { "a.o", "  .text\n  .globl a\na: blr\n" },
      { "b.o", "  .text\n  .globl b\nb: bl a\n  nop\n" },
      { "m.o", "  .data\n  .globl m\nm: .quad b\n" },
    };
    for (const auto &[name, source] : sources)
      assemble (name, source);
    // def.o carrying g.o as its object-only contents.
    tool ("llvm-objcopy", { "--add-section", ".gnu_object_only=g.o", "def.o", "mixed.o" });
    tool ("llvm-ar", { "rc", "lib.a", "a.o", "b.o" });
  }

  // Links with TMPDIR set to a directory of its own, returned in TMP.
  static run_result
  link (const std::vector<std::string> &args, const std::string &tmp)
  {
    mkdir (file (tmp).c_str (), 0700);
    return zelk_suite::link (args, { { "TMPDIR", file (tmp) } });
  }

  static std::vector<std::string>
  files_in (const std::string &name)
  {
    std::vector<std::string> names;
    DIR *d = opendir (file (name).c_str ());
    if (d == nullptr)
      return names;
    while (dirent *e = readdir (d))
      if (e->d_name[0] != '.')
        names.push_back (e->d_name);
    closedir (d);
    return names;
  }

  // Every name in directory NAME, hidden ones too.
  static std::set<std::string>
  all_files_in (const std::string &name)
  {
    std::set<std::string> names;
    if (DIR *d = opendir (file (name).c_str ()))
      {
        while (dirent *e = readdir (d))
          if (strcmp (e->d_name, ".") != 0 && strcmp (e->d_name, "..") != 0)
            names.insert (e->d_name);
        closedir (d);
      }
    return names;
  }

  // The global symbols of FILE as "name section-index value" lines, by name.
  static std::string
  globals (const std::string &name)
  {
    std::istringstream listing (tool ("llvm-readelf", { "-s", "--wide", name }));
    std::string line;
    std::set<std::string> lines;
    while (std::getline (listing, line))
      {
        std::istringstream w (line);
        std::string num, value, size, type, bind, vis, ndx, sym;
        if (w >> num >> value >> size >> type >> bind >> vis >> ndx >> sym && bind == "GLOBAL")
          lines.insert (sym + " " + ndx + " " + value.substr (value.size () - 4) + "\n");
      }
    std::string result;
    for (const std::string &l : lines)
      result += l;
    return result;
  }
};

TEST_F (ObjectOnly, MixedInputKeepsPlainCodeOfTheInputs)
{
  run_result r = link ({ "-r", "ref1.o", "mixed.o", "-o", "mixed.out" }, "tmp1");
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  // The main output is the ordinary relocatable link (the input's own
  // object-only section is not copied a second time).
  std::string sections = tool ("llvm-readelf", { "-S", "--wide", "mixed.out" });
  EXPECT_EQ (sections.find (".gnu_object_only"), sections.rfind (".gnu_object_only")) << sections;
  EXPECT_EQ (globals ("mixed.out"), "foo 1 0000\nr1 2 0000\n");
  // Its object-only section is an object linked from ref1.o and the mixed
  // input's object-only contents (g.o).
  tool ("llvm-objcopy", { "--dump-section", ".gnu_object_only=kept.o", "mixed.out" });
  std::string header = tool ("llvm-readelf", { "-h", "kept.o" });
  EXPECT_NE (header.find ("REL (Relocatable file)"), std::string::npos) << header;
  EXPECT_NE (header.find ("PowerPC64"), std::string::npos) << header;
  EXPECT_EQ (globals ("kept.o"), "foo UND 0000\ng 1 0000\nr1 2 0000\n");
  EXPECT_NE (tool ("llvm-readelf", { "-r", "kept.o" }).find ("R_PPC64_ADDR64"), std::string::npos);
  EXPECT_EQ (files_in ("tmp1"), std::vector<std::string> {});
}

TEST_F (ObjectOnly, PlainInputsAloneGiveNoSection)
{
  run_result r = link ({ "-r", "ref1.o", "def.o", "-o", "plain.out" }, "tmp2");
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (tool ("llvm-readelf", { "-S", "plain.out" }).find (".gnu_object_only"), std::string::npos);
  EXPECT_EQ (files_in ("tmp2"), std::vector<std::string> {});
}

// Archive members go into the object-only link in archive order, however
// they were loaded (b.o first, for m.o; then a.o, for b.o).
TEST_F (ObjectOnly, ArchiveMembersAndTheVerboseList)
{
  run_result r = link ({ "-r", "m.o", "mixed.o", "lib.a", "-o", "ar.out", "--verbose" }, "tmp3");
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> temporaries = files_in ("tmp3");
  EXPECT_EQ (temporaries, std::vector<std::string> {});
  // The plain object and the extracted file, then the members.
  const std::string list = R"(Object-only input files:\n  \[m\.o\] \S+/tmp3/+cc\w{6}\.obj-only\.o\n \[lib\.a\(a\.o\)\] )"
                           R"(\[lib\.a\(b\.o\)\]\n)";
  EXPECT_TRUE (regex_find (r.out, list)) << r.out;
  tool ("llvm-objcopy", { "--dump-section", ".gnu_object_only=ar-kept.o", "ar.out" });
  EXPECT_EQ (globals ("ar-kept.o"), "a 1 0004\nb 1 0008\ng 1 0000\nm 3 0000\n");
}

TEST_F (ObjectOnly, SavedTemporariesRemain)
{
  run_result r = link ({ "-r", "ref1.o", "mixed.o", "-o", "saved.out", "--plugin-save-temps" }, "tmp4");
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> temporaries = files_in ("tmp4");
  ASSERT_EQ (temporaries.size (), 1u);
  const std::string &name = temporaries[0];
  EXPECT_EQ (name.substr (name.size () - 11), ".obj-only.o");
  // It is the mixed input's object-only contents.
  EXPECT_EQ (read_file (file ("tmp4/" + name)), read_file (file ("g.o")));
}
}

// A device named as the output of a link that adds an object-only section
// stays a device: it takes the finished bytes (or says why it could not),
// and no temporary is left, neither beside the node nor in TMPDIR. A FIFO
// cannot take an ELF file and fails as a plain link does.
TEST_F (ObjectOnly, DeviceOutputsStayDevices)
{
  struct row
  {
    const char *name;
    unsigned minor;
    int status;
    const char *said;
  };
  const row rows[] = {
    { "null", 3, 0, "" },
    { "full", 7, 1, "full: final close failed: No space left on device" },
    { "fifo", 0, 1, "final link failed: Illegal seek" },
  };
  mkdir (file ("dev").c_str (), 0755);
  for (const row &row : rows)
    {
      SCOPED_TRACE (row.name);
      std::string node = file (std::string ("dev/") + row.name);
      if (row.minor == 0)
        ASSERT_EQ (mkfifo (node.c_str (), 0644), 0);
      else if (mknod (node.c_str (), S_IFCHR | 0666, makedev (1, row.minor)) != 0)
        GTEST_SKIP () << "device nodes need root";
      run_result r = link ({ "-r", "ref1.o", "mixed.o", "-o", node }, std::string ("tmp-") + row.name);
      EXPECT_EQ (r.status, row.status) << r.err;
      EXPECT_NE (r.err.find (row.said), std::string::npos) << r.err;
      struct stat st;
      ASSERT_EQ (lstat (node.c_str (), &st), 0);
      EXPECT_TRUE (row.minor == 0 ? S_ISFIFO (st.st_mode) : S_ISCHR (st.st_mode));
      EXPECT_EQ (all_files_in (std::string ("tmp-") + row.name), std::set<std::string> {});
    }
  EXPECT_EQ (all_files_in ("dev"), (std::set<std::string> { "fifo", "full", "null" }));
}
