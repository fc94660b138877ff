// The search for the libraries that a link's shared libraries need, run on
// an ELF link made in-process with shared libraries that ld.lld made
// (fixtures/needed/make-fixtures.sh): where it looks for each emulation,
// what it says when it finds nothing or a clash, and the hints and library
// configuration files it reads, damaged ones included.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "elf-link-driver.h"
#include "phases.h"
#include "ppc64-scripts.h"
#include "run.h"
#include "zelk.h"

namespace
{
const std::string fixtures = FIXTURE_DIR "/needed";

// An executable link of elf64-powerpc-freebsd with the linker's settings
// saved and restored around it.
class needed_link
{
public:
  needed_link ()
    : saved_info_ (zelk_run.link_info), saved_line_ (zelk_run.command_line),
      driver_ ("elf64-powerpc-freebsd", OXEL_OUTPUT_EXECUTABLE, zelk_run.link_info)
  {
    zelk_run.program.name = "zelk";
    zelk_run.link_info.hooks = &zelk_link_hooks;
    zelk_run.command_line.rpath = nullptr;
    zelk_run.command_line.rpath_link = nullptr;
    zelk_run.command_line.verbose = false;
  }

  ~needed_link ()
  {
    driver_.discard_output ();
    for (oxel *f = zelkelf_needed_libraries (); f != nullptr;)
      {
        oxel *next = f->link_next;
        oxel_close_without_writing (f);
        f = next;
      }
    zelkelf_forget_needed_libraries ();
    driver_.close_inputs ();
    zelk_run.link_info = saved_info_;
    zelk_run.command_line = saved_line_;
  }

  bool ready () const { return driver_.ready (); }

  // Adds a shared library the way a command-line input is added.
  bool add (const std::string &path) { return driver_.add (path); }

  // Runs the search; what it printed on standard error.
  std::string handle (const zelkelf_search_params &params)
  {
    testing::internal::CaptureStderr ();
    zelkelf_handle_needed (&zelk_run.link_info, params);
    return testing::internal::GetCapturedStderr ();
  }

  // The base names of the libraries the search loaded.
  std::vector<std::string> loaded () const
  {
    std::vector<std::string> names;
    for (oxel *f = zelkelf_needed_libraries (); f != nullptr; f = f->link_next)
      names.push_back (strrchr (f->filename, '/') + 1);
    return names;
  }

  bool defined (const char *symbol) const
  {
    oxel_link_hash_entry *e = oxel_link_hash_lookup (zelk_run.link_info.link_table, symbol, false, false, false);
    return e != nullptr && (e->kind == LINK_SYM_DEFINED || e->kind == LINK_SYM_WEAK_DEFINED);
  }

  const scratch_dir &dir () const { return dir_; }

private:
  scratch_dir dir_;
  oxel_link_info saved_info_;
  zelk_command_line saved_line_;
  elf_link_driver driver_;
};

std::string
not_found (const std::string &name, const std::string &by)
{
  return "zelk: warning: " + name + ", needed by " + by + ", not found (try using -rpath or -rpath-link)\n";
}

struct where_case
{
  const char *name;
  const char *library;        // the input, below the fixtures
  const char *needed;         // what it needs
  const char *rpath_link;     // below the fixtures, or null
  const char *rpath;
  const zelkelf_search_params *params;
  bool found;
};

const where_case where_cases[] = {
  { "nowhere to look", "a/liba.so", "libb.so", nullptr, nullptr, &zelkelf_search_elf64ppc_fbsd, false },
  { "-rpath-link", "a/liba.so", "libb.so", "b", nullptr, &zelkelf_search_elf64ppc_fbsd, true },
  { "-rpath-link, elf64ppc", "a/liba.so", "libb.so", "b", nullptr, &zelkelf_search_elf64ppc, true },
  { "-rpath-link with an empty and a missing element", "a/liba.so", "libb.so", ":missing:b", nullptr,
    &zelkelf_search_elf64ppc, true },
  { "-rpath", "a/liba.so", "libb.so", nullptr, "b", &zelkelf_search_elf64ppc_fbsd, true },
  { "-rpath is not searched by elf64ppc", "a/liba.so", "libb.so", nullptr, "b", &zelkelf_search_elf64ppc, false },
  { "$ORIGIN run path", "o/lib/libo.so", "libd.so", nullptr, nullptr, &zelkelf_search_elf64ppc_fbsd, true },
  { "run paths are not searched by elf64ppc", "o/lib/libo.so", "libd.so", nullptr, nullptr,
    &zelkelf_search_elf64ppc, false },
};

TEST (needed_libraries, where_each_emulation_looks)
{
  for (const where_case &c : where_cases)
    {
      SCOPED_TRACE (c.name);
      needed_link link;
      ASSERT_TRUE (link.ready ());
      std::string input = fixtures + "/" + c.library;
      ASSERT_TRUE (link.add (input));
      std::string rpath_link, rpath;
      if (c.rpath_link != nullptr)
        {
          // Every element below the fixtures (an empty one stays empty).
          std::string list = c.rpath_link;
          for (size_t start = 0; start <= list.size ();)
            {
              size_t end = list.find (':', start);
              std::string element = list.substr (start, end == std::string::npos ? std::string::npos : end - start);
              rpath_link += (start == 0 ? "" : ":") + (element.empty () ? element : fixtures + "/" + element);
              if (end == std::string::npos)
                break;
              start = end + 1;
            }
          zelk_run.command_line.rpath_link = rpath_link.data ();
        }
      if (c.rpath != nullptr)
        {
          rpath = fixtures + "/" + c.rpath;
          zelk_run.command_line.rpath = rpath.data ();
        }
      std::string err = link.handle (*c.params);
      std::string symbol = std::string (c.needed);
      for (char &ch : symbol)
        if (ch == '.')
          ch = '_';
      if (c.found)
        {
          EXPECT_EQ (err, "");
          EXPECT_EQ (link.loaded (), std::vector<std::string> { c.needed });
          EXPECT_TRUE (link.defined (symbol.c_str ()));
        }
      else
        {
          EXPECT_EQ (err, not_found (c.needed, input));
          EXPECT_TRUE (link.loaded ().empty ());
          EXPECT_FALSE (link.defined (symbol.c_str ()));
        }
      // A library loaded by the search is not an input of the output.
      EXPECT_EQ (zelk_run.link_info.first_input->link_next, nullptr);
    }
}

// The script's library directories are searched; -L ones are not.
TEST (needed_libraries, only_script_search_directories)
{
  for (bool from_cmdline : { false, true })
    {
      SCOPED_TRACE (from_cmdline);
      needed_link link;
      ASSERT_TRUE (link.ready ());
      ASSERT_TRUE (link.add (fixtures + "/a/liba.so"));
      zelkfile_add_library_path ((fixtures + "/b").c_str (), from_cmdline);
      std::string err = link.handle (zelkelf_search_elf64ppc);
      zelkfile_release ();
      EXPECT_EQ (err, from_cmdline ? not_found ("libb.so", fixtures + "/a/liba.so") : "");
      EXPECT_EQ (link.loaded ().size (), from_cmdline ? 0u : 1u);
    }
}

// A library reached again through another name (here a symbolic link) is
// the file already linked, and is not loaded twice.
TEST (needed_libraries, same_file_under_another_name_is_not_loaded)
{
  needed_link link;
  ASSERT_TRUE (link.ready ());
  ASSERT_EQ (symlink ((fixtures + "/b/libb.so").c_str (), link.dir ().file ("libb.so").c_str ()), 0);
  ASSERT_TRUE (link.add (fixtures + "/a/liba.so"));
  ASSERT_TRUE (link.add (fixtures + "/b/libb.so"));
  std::string dir = link.dir ().path ();
  zelk_run.command_line.rpath_link = dir.data ();
  zelk_run.command_line.verbose = true;
  testing::internal::CaptureStdout ();
  EXPECT_EQ (link.handle (zelkelf_search_elf64ppc), "");
  std::string out = testing::internal::GetCapturedStdout ();
  EXPECT_NE (out.find ("libb.so needed by " + fixtures + "/a/liba.so\n"), std::string::npos) << out;
  EXPECT_NE (out.find ("found libb.so at " + dir + "/libb.so\n"), std::string::npos) << out;
  EXPECT_TRUE (link.loaded ().empty ());
}

// libfoo.so needs libbar.so.2 while libbar.so.1 is linked: a warning. The
// libbar.so.2 found needs libbaz.so.1 while libbaz.so.2 is linked, so the
// first round passes it over and the second takes it.
TEST (needed_libraries, other_versions_of_a_linked_library)
{
  needed_link link;
  ASSERT_TRUE (link.ready ());
  ASSERT_TRUE (link.add (fixtures + "/v1/libbar.so.1"));
  ASSERT_TRUE (link.add (fixtures + "/v2/libbaz.so.2"));
  ASSERT_TRUE (link.add (fixtures + "/libfoo.so"));
  std::string list = fixtures + "/v2";
  zelk_run.command_line.rpath_link = list.data ();
  zelk_run.command_line.verbose = true;
  testing::internal::CaptureStdout ();
  std::string err = link.handle (zelkelf_search_elf64ppc);
  std::string out = testing::internal::GetCapturedStdout ();
  EXPECT_EQ (err, "zelk: warning: libbar.so.2, needed by " + fixtures + "/libfoo.so, may conflict with libbar.so.1\n"
                    + not_found ("libbaz.so.1", fixtures + "/v2/libbar.so.2"));
  // Tried in both rounds, found only in the second.
  size_t first = out.find ("attempt to open " + fixtures + "/v2/libbaz.so.1 failed");
  EXPECT_NE (first, std::string::npos) << out;
  EXPECT_EQ (out.find ("found libbar.so.2 at"), out.rfind ("found libbar.so.2 at"));
  EXPECT_EQ (link.loaded (), std::vector<std::string> { "libbar.so.2" });
  EXPECT_TRUE (link.defined ("libbar_so_2"));
}

// $ORIGIN is the needing file's directory, $LIB the library directory of
// the class; other tokens stay and are reported with --verbose.
TEST (needed_libraries, search_path_tokens)
{
  needed_link link;
  ASSERT_TRUE (link.ready ());
  ASSERT_TRUE (link.add (fixtures + "/o/lib/libo.so"));
  oxel *by = zelk_run.link_info.first_input;
  zelk_run.command_line.verbose = true;
  struct token_case
  {
    const char *list;
    int elfsize;
    std::string attempted;
  };
  const token_case cases[] = {
    { "$ORIGIN/../x", 64, fixtures + "/o/lib/../x/libnone.so" },
    { "${ORIGIN}/y", 64, fixtures + "/o/lib/y/libnone.so" },
    { "/p/$LIB", 64, "/p/lib64/libnone.so" },
    { "/p/${LIB}", 32, "/p/lib/libnone.so" },
    { "/p/$FOO/q", 64, "/p/$FOO/q/libnone.so" },
  };
  for (const token_case &c : cases)
    {
      SCOPED_TRACE (c.list);
      oxel_link_needed_node needed { nullptr, by, "libnone.so" };
      testing::internal::CaptureStdout ();
      EXPECT_FALSE (zelkelf_search_needed (c.list, &needed, false, false, c.elfsize));
      std::string out = testing::internal::GetCapturedStdout ();
      std::string expected = "attempt to open " + c.attempted + " failed\n";
      if (strstr (c.list, "FOO") != nullptr)
        expected = "unrecognised or unsupported token '$FOO' in search path\n" + expected;
      EXPECT_EQ (out, expected);
    }
}

// Hints files: the header's words in the host's order, then the directory
// list inside the string table. Whatever is damaged contributes nothing.
std::string
hints (uint32_t magic, uint32_t version, uint32_t strtab, uint32_t strsize, uint32_t dirlist, uint32_t dirlen,
       const std::string &tail)
{
  uint32_t header[32] = { magic, version, strtab, strsize, dirlist, dirlen };
  std::string bytes (reinterpret_cast<const char *> (header), sizeof header);
  return bytes + tail;
}

TEST (needed_libraries, damaged_hints_files_contribute_nothing)
{
  const std::string dirs = "/usr/lib:/usr/local/lib";
  const std::string table = "xx" + dirs + std::string (1, '\0');
  const uint32_t size = (uint32_t) table.size ();
  const uint32_t len = (uint32_t) dirs.size ();
  std::string cut_table = table;
  cut_table[10] = '\0';
  struct hints_case
  {
    const char *name;
    std::string bytes;
    std::string list;
  };
  const hints_case cases[] = {
    { "good", hints (0x746e6845, 1, 128, size, 2, len, table), dirs },
    { "version 2", hints (0x746e6845, 2, 128, size, 2, len, table), "" },
    { "other magic", hints (0x746e6846, 1, 128, size, 2, len, table), "" },
    { "short header", hints (0x746e6845, 1, 128, size, 2, len, table).substr (0, 100), "" },
    { "string table past the end", hints (0x746e6845, 1, 130, size, 2, len, table), "" },
    { "list past the string table", hints (0x746e6845, 1, 128, size, 3, len, table), "" },
    { "huge offsets", hints (0x746e6845, 1, 0xffffffff, 0xffffffff, 0xfffffff0, 0xffffffff, table), "" },
    { "huge list length", hints (0x746e6845, 1, 128, size, 2, 0xffffffff, table), "" },
    { "list without its NUL", hints (0x746e6845, 1, 128, size - 1, 2, len, table), "" },
    { "NUL inside the list", hints (0x746e6845, 1, 128, size, 2, len, cut_table), "/usr/lib" },
  };
  scratch_dir dir;
  for (const hints_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      write_file (dir.file ("hints"), c.bytes);
      EXPECT_EQ (zelkelf_read_hints_file (dir.file ("hints").c_str ()), c.list);
    }
  EXPECT_EQ (zelkelf_read_hints_file (dir.file ("none").c_str ()), "");
}

TEST (needed_libraries, library_configuration_files)
{
  scratch_dir dir;
  write_file (dir.file ("ld.so.conf"), "# the list\n  /usr/lib64/ # trailing slash\n\t/opt/a=libc6\n"
                                       "\f\r\n/opt/b\tmore words\ninclude conf.d/*.conf\ninclude self.conf\n"
                                       "/last");
  ASSERT_EQ (mkdir (dir.file ("conf.d").c_str (), 0755), 0);
  write_file (dir.file ("conf.d/1.conf"), "/from/one\n");
  write_file (dir.file ("conf.d/2.conf"), "/from/two\n");
  // A file that includes itself ends at the nesting limit.
  write_file (dir.file ("self.conf"), "/again\ninclude " + dir.file ("self.conf") + "\n");
  std::string list;
  EXPECT_TRUE (zelkelf_read_library_conf (list, dir.file ("ld.so.conf").c_str ()));
  std::string again;
  for (int i = 0; i < 16; i++)
    again += ":/again";
  EXPECT_EQ (list, "/usr/lib64:/opt/a:/opt/b:/from/one:/from/two" + again + ":/last");
  std::string none;
  EXPECT_FALSE (zelkelf_read_library_conf (none, dir.file ("missing.conf").c_str ()));
}
}
