// The compiler-plugin host end to end: loading plugins and their options,
// a claimed input replaced by the symbols the plugin reports, the
// resolutions the plugin is told, and its messages. The plugins are the
// small shared libraries the suite builds for these tests.
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "zelk-suite.h"

namespace
{
const std::string plugin = ZELK_TEST_PLUGIN;

class PluginHost : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    assemble ("main.o", "  .text\n  .globl _start\n_start:\n  bl bar\n  nop\n  blr\n");
    assemble ("plain.o", "  .text\n  .globl _start\n_start:\n  blr\n  .globl real\nreal: blr\n");
    // An input only the test plugin understands.
    write_file (dir_->file ("ir.o"), "ZELKIR\nD foo\nD bar\nU real\nW weak\nH hid\nC cc 8\n");
  }

  // The section index of each of NAMES in the output's symbol table ("UND"
  // for an undefined one, "-" for one not there).
  static std::vector<std::string>
  defined_in (const std::string &output, const std::vector<std::string> &names)
  {
    std::istringstream listing (tool ("llvm-readelf", { "-s", "--wide", output }));
    std::map<std::string, std::string> seen;
    std::string line;
    while (std::getline (listing, line))
      {
        std::istringstream w (line);
        std::string num, value, size, type, bind, vis, ndx, sym;
        if (w >> num >> value >> size >> type >> bind >> vis >> ndx >> sym)
          seen[sym] = ndx;
      }
    std::vector<std::string> result;
    for (const std::string &n : names)
      result.push_back (seen.count (n) != 0 ? seen[n] : "-");
    return result;
  }
};

std::string
resolution_line (const std::string &name, const std::string &kind, const std::string &visibility,
                 const std::string &resolution)
{
  return "symbol `" + name + "' definition: " + kind + ", visibility: " + visibility + ", resolution: " + resolution
         + "\n";
}

TEST_F (PluginHost, LoadingErrors)
{
  run_result r = link ({ "-plugin-opt", "x", "plain.o" });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("zelk: bad -plugin-opt option\n"), std::string::npos) << r.err;

  r = link ({ "-plugin", ZELK_NO_ONLOAD, "plain.o" });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find (std::string ("zelk: ") + ZELK_NO_ONLOAD + ": error loading plugin: "), std::string::npos)
    << r.err;

  r = link ({ "-plugin", file ("missing.so"), "plain.o" });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("missing.so: error loading plugin: "), std::string::npos) << r.err;

  r = link ({ "-plugin", plugin, "-plugin-opt", "fail-onload", "plain.o" });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find (plugin + ": plugin error: 7\n"), std::string::npos) << r.err;
}

TEST_F (PluginHost, DuplicatedPluginIsDropped)
{
  ASSERT_EQ (symlink (plugin.c_str (), file ("p.so").c_str ()), 0);
  run_result r = link ({ "-plugin", "./p.so", "-plugin", "./p.so", "plain.o", "-o", "dup.out" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find ("zelk: ./p.so: duplicated plugin\n"), std::string::npos) << r.err;
}

TEST_F (PluginHost, ResolutionsOfAClaimedFile)
{
  // v1 and v2 differ only in the answer for an IR-only definition seen from
  // outside the output: with -shared, `foo' is.
  struct
  {
    std::vector<std::string> extra;
    const char *exported;
  } cases[] = {
    { {}, "PREVAILING_DEF_IRONLY" },
    { { "-shared" }, "PREVAILING_DEF" },
    { { "-shared", "-plugin-opt", "symbols=2" }, "PREVAILING_DEF_IRONLY_EXP" },
  };
  for (const auto &c : cases)
    {
      std::vector<std::string> args { "-plugin", plugin, "--verbose=2", "plain.o", "ir.o", "-o", "res.out" };
      args.insert (args.end (), c.extra.begin (), c.extra.end ());
      run_result r = link (args);
      SCOPED_TRACE (c.exported);
      const std::string all = r.out + r.err;
      EXPECT_NE (all.find (resolution_line ("foo", "DEF", "DEFAULT", c.exported)), std::string::npos) << all;
      // Defined by a regular object.
      EXPECT_NE (all.find (resolution_line ("real", "UNDEF", "DEFAULT", "RESOLVED_EXEC")), std::string::npos) << all;
      EXPECT_NE (all.find (resolution_line ("cc", "COMMON", "DEFAULT", c.exported)), std::string::npos) << all;
      // Hidden: never seen from outside.
      EXPECT_NE (all.find (resolution_line ("hid", "DEF", "HIDDEN", "PREVAILING_DEF_IRONLY")), std::string::npos)
        << all;
    }
}

TEST_F (PluginHost, ReferenceFromARegularObjectPrevails)
{
  run_result r = link ({ "-plugin", plugin, "--verbose=2", "main.o", "ir.o", "-o", "ref.out" });
  const std::string all = r.out + r.err;
  EXPECT_NE (all.find (resolution_line ("bar", "DEF", "DEFAULT", "PREVAILING_DEF")), std::string::npos) << all;
  EXPECT_NE (all.find (resolution_line ("foo", "DEF", "DEFAULT", "PREVAILING_DEF_IRONLY")), std::string::npos) << all;
}

TEST_F (PluginHost, Messages)
{
  // The plugin's text goes through the C library's formatting, and the
  // linker's own directives in it stay literal.
  const std::string text = "plugin says %pB 42 -7";
  struct
  {
    const char *level;
    int status;
    std::string expected;
    bool in_err;
  } cases[] = {
    { "0", 0, text + "\n", false },
    { "1", 0, "zelk: warning: " + text + "\n", false },
    { "2", 1, "zelk: error: " + text + "\n", true },
    { "3", 1, "zelk: error: " + text + "\n", true },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.level);
      run_result r = link ({ "-plugin", plugin, "-plugin-opt", std::string ("message=") + c.level, "--verbose=2",
                             "plain.o", "ir.o", "-o", "msg.out" });
      EXPECT_EQ (r.status, c.status) << r.err;
      EXPECT_NE ((c.in_err ? r.err : r.out).find (c.expected), std::string::npos) << r.out << r.err;
      // A level-2 error lets the link go on to its end; level 3 stops it at once.
      bool went_on = (r.out + r.err).find ("symbol `foo'") != std::string::npos;
      EXPECT_EQ (went_on, std::string (c.level) != "3") << r.out << r.err;
    }
}

TEST_F (PluginHost, ViewOfAClaimedInput)
{
  run_result r = link ({ "-plugin", plugin, "-plugin-opt", "view", "plain.o", "ir.o", "-o", "view.out" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("view of ir.o: ZELKIR"), std::string::npos) << r.out;
}

// The plugin's compiled code: files it adds when every symbol is read are
// loaded in place of the claimed input, and archives are searched again for
// what they need; a library it adds is searched like -l.
TEST_F (PluginHost, FilesThePluginAdds)
{
  write_file (file ("lto.ir"), "ZELKIR\nD bar\n");
  assemble ("bar-real.o", "  .text\n  .globl bar\nbar: bl helper\n  nop\n  blr\n");
  assemble ("helper.o", "  .text\n  .globl helper\nhelper: blr\n");
  tool ("llvm-ar", { "rc", "libhelper.a", "helper.o" });
  // The IR member of an archive loaded whole is offered to the plugin too.
  tool ("llvm-ar", { "rc", "libir.a", "lto.ir" });
  struct
  {
    const char *name;
    std::vector<std::string> args;
  } cases[] = {
    { "archive searched again", { "-plugin-opt", "add=bar-real.o", "main.o", "lto.ir", "libhelper.a" } },
    { "library added", { "-plugin-opt", "add=bar-real.o", "-plugin-opt", "lib=helper", "-L.", "main.o", "lto.ir" } },
    { "archive member claimed",
      { "-plugin-opt", "add=bar-real.o", "main.o", "--whole-archive", "libir.a", "--no-whole-archive",
        "libhelper.a" } },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      std::vector<std::string> args { "-plugin", plugin };
      args.insert (args.end (), c.args.begin (), c.args.end ());
      args.insert (args.end (), { "-o", "added.out" });
      unlink (file ("added.out").c_str ());
      run_result r = link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      std::string text_index = defined_in ("added.out", { "_start" })[0];
      EXPECT_EQ (defined_in ("added.out", { "bar", "helper" }), std::vector<std::string> (2, text_index));
    }
}

// A claimed input that carries an object-only section brings that object
// into the link.
TEST_F (PluginHost, ObjectOnlyContentsOfAClaimedInput)
{
  assemble ("calls-g.o", "  .text\n  .globl _start\n_start:\n  bl g\n  nop\n  blr\n");
  assemble ("g.o", "  .text\n  .globl g\ng: blr\n");
  assemble ("def.o", "  .text\n  .globl foo\nfoo: blr\n");
  tool ("llvm-objcopy", { "--add-section", ".gnu_object_only=g.o", "def.o", "mixed.o" });
  run_result r = link ({ "-plugin", plugin, "-plugin-opt", "claim=mixed.o", "calls-g.o", "mixed.o", "-o", "oo.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> seen = defined_in ("oo.out", { "_start", "g", "foo" });
  EXPECT_EQ (seen[1], seen[0]);
  // The claimed file's own code is the plugin's business.
  EXPECT_EQ (seen[2], "-");
}
} // namespace

namespace
{
// The plugin is told how its symbols resolved after the libraries that the
// shared inputs need were loaded: with --copy-dt-needed-entries a symbol
// that only a needed library defines is dynamic for it; by default a
// library's needs wait for the normal search after the plugin step.
TEST_F (PluginHost, NeededLibrariesBeforeTheResolutions)
{
  assemble ("nb.o", "  .text\n  .globl nsym\nnsym: blr\n");
  assemble ("na.o", "  .text\n  .globl asym\nasym: blr\n");
  ASSERT_EQ (link ({ "-shared", "-soname", "libnb.so", "-o", "libnb.so", "nb.o" }).status, 0);
  ASSERT_EQ (link ({ "-shared", "-soname", "libna.so", "-o", "libna.so", "na.o", "libnb.so" }).status, 0);
  write_file (dir_->file ("needs.o"), "ZELKIR\nU nsym\n");
  struct row
  {
    std::vector<std::string> options;
    const char *resolution;
  };
  const row rows[] = {
    { {}, "UNDEF" },
    { { "--copy-dt-needed-entries" }, "RESOLVED_DYN" },
  };
  for (const row &row : rows)
    {
      SCOPED_TRACE (row.resolution);
      // The option holds for the libraries after it.
      std::vector<std::string> args { "-plugin", plugin, "--verbose=2", "-rpath-link", dir_->path (), "-o",
                                      "needed.out" };
      args.insert (args.end (), row.options.begin (), row.options.end ());
      args.insert (args.end (), { "plain.o", "needs.o", "libna.so" });
      run_result r = link (args);
      EXPECT_EQ (r.status, 0) << r.err;
      const std::string all = r.out + r.err;
      EXPECT_NE (all.find (resolution_line ("nsym", "UNDEF", "DEFAULT", row.resolution)), std::string::npos) << all;
    }
}
}
