// Compiler plugins through the symbol lister: the test plugin claims its
// files and lists their symbols, whether named with --plugin or found in the
// plugin directory beside the program; nothing is loaded when no plugin is
// there, and a plugin directory that other users can write is refused.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "../tools/archive-bytes.h"
#include "run.h"

namespace
{
const std::string lto_text = "TESTLTO\nD main\nW weak_fn\nU printf\nw maybe\nC buffer 16\n";

// A copy of the symbol lister in DIR/bin, so that its plugin directory is
// DIR/lib/oxel-plugins.
std::string
install_symra (const scratch_dir &dir, bool with_plugin, mode_t directory_mode = 0755)
{
  std::string bin = dir.file ("bin");
  mkdir (bin.c_str (), 0755);
  std::string program = bin + "/symra";
  write_file (program, read_file (program_path ("symra")));
  chmod (program.c_str (), 0755);
  if (with_plugin)
    {
      std::string lib = dir.file ("lib");
      mkdir (lib.c_str (), 0755);
      std::string plugins = lib + "/oxel-plugins";
      mkdir (plugins.c_str (), 0755);
      mkdir ((plugins + "/not-a-plugin").c_str (), 0755);
      std::string plugin = plugins + "/test-plugin.so";
      write_file (plugin, read_file (TEST_PLUGIN));
      chmod (plugin.c_str (), 0644);
      chmod (plugins.c_str (), directory_mode);
    }
  return program;
}

// The plugin's names reach the listing although it scribbled over them
// once the library had them.
const std::string listing = "oxel plugin: claimed 5 symbols\n"
                            "00000000 C buffer\n"
                            "00000000 T main\n"
                            "         w maybe\n"
                            "         U printf\n"
                            "00000000 W weak_fn\n";

TEST (symra_plugin, the_plugin_directory_beside_the_program_is_searched)
{
  scratch_dir dir;
  std::string symra = install_symra (dir, true);
  write_file (dir.file ("lto.o"), lto_text);
  run_result r = run_program (symra, {dir.file ("lto.o")});
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, listing);
  EXPECT_EQ (r.status, 0);
}

TEST (symra_plugin, a_plugin_named_on_the_command_line_is_the_one_used)
{
  scratch_dir dir;
  write_file (dir.file ("lto.o"), lto_text);
  run_result r = run_program ("symra", {"--plugin", TEST_PLUGIN, dir.file ("lto.o")});
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, listing);
  EXPECT_EQ (r.status, 0);
}

TEST (symra_plugin, without_a_plugin_nothing_is_claimed)
{
  scratch_dir dir;
  std::string symra = install_symra (dir, false);
  write_file (dir.file ("lto.o"), lto_text);
  run_result r = run_program (symra, {dir.file ("lto.o")});
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, symra + ": " + dir.file ("lto.o") + ": file format not recognized\n");
  EXPECT_EQ (r.status, 1);
}

// A large archive of objects with compiler intermediate members here and
// there: with a plugin found beside the program or named, each member is
// offered to it in turn and the claimed ones are listed by it; without
// one, those members are reported in their places.
TEST (symra_plugin, a_large_archive_offers_each_member_in_turn)
{
  scratch_dir dir;
  const std::string fixtures = FIXTURE_DIR "/";
  const std::vector<std::string> objects = {"sym-64be.o", "cxx-64be.o"};
  std::vector<std::pair<std::string, std::string>> members;
  std::string listed, unclaimed_listed, unclaimed_messages;
  std::string archive = dir.file ("lib.a");
  for (size_t i = 0; i < 448; i++)
    {
      const std::string &object = objects[i % objects.size ()];
      std::string name = "m" + std::to_string (i) + ".o";
      members.push_back ({name, read_file (fixtures + object)});
      std::string lines = "\n" + name + ":\n" + read_file (fixtures + object + ".nm");
      listed += lines;
      unclaimed_listed += lines;
      if (i % 200 == 10)
        {
          name = "lto" + std::to_string (i) + ".o";
          members.push_back ({name, lto_text});
          listed += "oxel plugin: claimed 5 symbols\n\n" + name + ":\n" + listing.substr (listing.find ('\n') + 1);
        }
    }
  std::string bytes = archive_bytes (members);
  // Large enough that without a plugin symra lists it in pieces.
  ASSERT_GT (bytes.size (), size_t (1) << 20);
  write_file (archive, bytes);

  std::string with_plugin = install_symra (dir, true);
  for (const std::vector<std::string> &args :
       {std::vector<std::string> {archive}, std::vector<std::string> {"--plugin", TEST_PLUGIN, archive}})
    {
      run_result r = run_program (args.size () == 1 ? with_plugin : "symra", args);
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.out, listed);
      EXPECT_EQ (r.status, 0);
    }

  run_result r = run_program ("symra", {archive});
  std::string expected_err;
  for (const char *name : {"lto10.o", "lto210.o", "lto410.o"})
    expected_err += program_path ("symra") + ": " + archive + "(" + name + "): file format not recognized\n";
  EXPECT_EQ (r.err, expected_err);
  EXPECT_EQ (r.out, unclaimed_listed);
  EXPECT_EQ (r.status, 1);
}

TEST (symra_plugin, a_directory_others_can_write_is_refused)
{
  scratch_dir dir;
  std::string symra = install_symra (dir, true, 0777);
  write_file (dir.file ("lto.o"), lto_text);
  run_result r = run_program (symra, {dir.file ("lto.o")});
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, symra + ": refusing to load plugins from '" + dir.file ("bin") + "/../lib/oxel-plugins"
                      + "': it can be written by other users\n" + symra + ": " + dir.file ("lto.o")
                      + ": file format not recognized\n");
  EXPECT_EQ (r.status, 1);
  chmod (dir.file ("lib/oxel-plugins").c_str (), 0755);
}
}

// A claimed object that also carries a complete object in its object-only
// section lists that object's global, weak, common and undefined symbols
// with the plugin's (local ones are left out); an object-only section that
// holds no object is reported and the plugin's symbols stay.
TEST (symra_plugin, symbols_of_the_object_only_section_join_the_plugins)
{
  const std::string fixtures = FIXTURE_DIR "/object-only/";
  run_result fat = run_program ("symra", {"--plugin", TEST_PLUGIN, fixtures + "fat.o"});
  EXPECT_EQ (fat.err, "");
  EXPECT_EQ (fat.out, "oxel plugin: claimed 2 symbols\n"
                      "         U elsewhere\n"
                      "00000000 W inner_bss\n"
                      "00000000 C inner_common\n"
                      "00000000 T inner_fn\n"
                      "00000000 D inner_var\n"
                      "00000000 T main\n"
                      "         U printf\n");
  EXPECT_EQ (fat.status, 0);

  run_result bad = run_program ("symra", {"--plugin", TEST_PLUGIN, fixtures + "bad.o"});
  EXPECT_EQ (bad.err, program_path ("symra") + ": " + fixtures + "bad.o: failed to open object only section: "
                        "file format not recognized\n");
  EXPECT_EQ (bad.out, "oxel plugin: claimed 1 symbols\n00000000 T main\n");
  EXPECT_EQ (bad.status, 0);
}
