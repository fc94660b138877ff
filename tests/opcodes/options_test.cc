// The disassembler frame and the dialect choice: record defaults, buffer
// reads, printer selection, -M option strings and words, machine defaults
// and the option help.

#include "dis-driver.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Checks the code around the instruction printers: how a disassembler record is set up, how bytes
// are fetched, and how machine numbers and -M words turn into a set of dialect bits. The frame
// tests call the record functions directly on a dis_context. The dialect tests either fill a
// dis_run and ask dialect_of for the result, or apply one word at a time with
// ppc_apply_cpu_option. The tests that walk ppc_cpu_options take their expected names and bits
// from that table, so they follow it when it changes, apart from a fixed word count at the end.
TEST (dis_frame, record_defaults)
{
  dis_context info;
  // Filling the record with a nonzero pattern first means a field that dis_context_init forgets
  // shows up as garbage instead of passing as zero or null.
  memset (&info, 0xa5, sizeof info);
  int stream;
  dis_context_init (&info, &stream, nullptr, nullptr);
  EXPECT_EQ (info.stream, &stream);
  EXPECT_EQ (info.byte_order, 2u);
  EXPECT_EQ (info.code_byte_order, 2u);
  EXPECT_EQ (info.display_byte_order, 2u);
  EXPECT_EQ (info.octets_per_byte, 1u);
  EXPECT_EQ (info.read_memory, dis_read_buffer);
  EXPECT_EQ (info.memory_error, dis_report_memory_error);
  EXPECT_EQ (info.print_address, dis_print_address_plain);
  EXPECT_EQ (info.symbol_at_address, dis_no_symbol_at);
  EXPECT_EQ (info.symbol_is_valid, dis_symbol_always_valid);
  EXPECT_EQ (info.mach, 0u);
  EXPECT_EQ (info.buffer, nullptr);
  EXPECT_EQ (info.private_data, nullptr);
  EXPECT_EQ (info.object_ops, nullptr);
  EXPECT_FALSE (info.styled_output);
  int other;
  dis_set_print_functions (&info, &other, nullptr, nullptr);
  EXPECT_EQ (info.stream, &other);
  // Changing the print functions must swap the stream without resetting the rest of the record.
  EXPECT_EQ (info.octets_per_byte, 1u);
}

TEST (dis_frame, buffer_reads_stay_inside)
{
  const uint8_t bytes[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
  dis_context info;
  dis_context_init (&info, nullptr, nullptr, nullptr);
  info.buffer = bytes;
  info.buffer_vma = 0x100;
  info.buffer_length = sizeof bytes;
  uint8_t out[8] = {};
  // The buffer covers 0x100 to 0x107, so four octets from 0x104 end exactly at its end and the
  // first one is bytes[4], which is 5.
  EXPECT_EQ (dis_read_buffer (0x104, out, 4, &info), 0);
  EXPECT_EQ (out[0], 5);
  EXPECT_EQ (dis_read_buffer (0x106, out, 4, &info), EIO);
  EXPECT_EQ (dis_read_buffer (0xfe, out, 4, &info), EIO);
  // Address plus length wraps round to 3 here, so a bounds check that only compares that sum with
  // the end would let the read through.
  EXPECT_EQ (dis_read_buffer (0xffffffffffffffff, out, 4, &info), EIO);
  // A nonzero stop_vma ends reads before the buffer does: 0x100 to 0x103 can still be read, but a
  // read that crosses 0x104 or starts there fails.
  info.stop_vma = 0x104;
  EXPECT_EQ (dis_read_buffer (0x100, out, 4, &info), 0);
  EXPECT_EQ (dis_read_buffer (0x100, out, 8, &info), EIO);
  EXPECT_EQ (dis_read_buffer (0x104, out, 2, &info), EIO);
  // Two octets per unit: a read of an odd number of octets must still end
  // inside the buffer.
  info.stop_vma = 0;
  info.octets_per_byte = 2;
  // Addresses count units while lengths count octets: 0x103 is unit 3, so the read starts at octet
  // 6, value 7. Two octets reach the end at 8, and three would need a ninth.
  EXPECT_EQ (dis_read_buffer (0x103, out, 2, &info), 0);
  EXPECT_EQ (out[0], 7);
  EXPECT_EQ (dis_read_buffer (0x103, out, 3, &info), EIO);
  // A unit size of zero is taken as one, so 0x107 is octet 7, value 8.
  info.octets_per_byte = 0;
  EXPECT_EQ (dis_read_buffer (0x107, out, 1, &info), 0);
  EXPECT_EQ (out[0], 8);
}

// Print callback that appends to the std::string passed as the stream. The text added is cut at
// 255 characters, but the result is the full formatted length, as with printf.
int
print_to_string (void *stream, const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  char buf[256];
  int n = vsnprintf (buf, sizeof buf, format, ap);
  va_end (ap);
  *static_cast<std::string *> (stream) += buf;
  return n;
}

TEST (dis_frame, default_printers)
{
  std::string out;
  dis_context info;
  dis_context_init (&info, &out, print_to_string, nullptr);
  // EIO gets the out-of-bounds message with the address; another code, such as 7, is reported by
  // number and the address is left out. All three calls append to the same string.
  dis_report_memory_error (EIO, 0x1234, &info);
  dis_report_memory_error (7, 0x1234, &info);
  dis_print_address_plain (0x42, &info);
  EXPECT_EQ (out, "Address 0x1234 is out of bounds.\nUnknown error 7\n0x00000042");
  EXPECT_EQ (dis_no_symbol_at (0, &info), nullptr);
  EXPECT_TRUE (dis_symbol_always_valid (nullptr, &info));
}

TEST (dis_frame, printer_choice)
{
  EXPECT_EQ (dis_choose_printer (16, true, 0, nullptr), ppc_print_insn_big);
  EXPECT_EQ (dis_choose_printer (16, false, 0, nullptr), ppc_print_insn_little);
  EXPECT_EQ (dis_choose_printer (17, false, 6000, nullptr), ppc_print_insn_little);
  EXPECT_EQ (dis_choose_printer (17, true, 0, nullptr), ppc_print_insn_big);
  EXPECT_EQ (dis_choose_printer (3, true, 0, nullptr), nullptr);
}

// For an architecture without target setup, dis_target_init leaves private_data null, so
// dis_target_free has to accept such a record, and a null record too.
TEST (dis_frame, other_architectures_are_left_alone)
{
  dis_context info;
  dis_context_init (&info, nullptr, nullptr, nullptr);
  info.arch = 3;
  dis_target_init (&info);
  EXPECT_EQ (info.private_data, nullptr);
  EXPECT_FALSE (info.styled_output);
  EXPECT_EQ (info.symbol_is_valid, dis_symbol_always_valid);
  dis_target_free (&info);
  dis_target_free (nullptr);
}

// Blanks, tabs and commas all separate words. A run of them becomes one comma, those at either end
// vanish, and a string with no words gives null rather than an empty string.
TEST (dis_options, normalize)
{
  const struct
  {
    const char *in, *out;
  } cases[] = {
    { " power9,,vsx , ", "power9,vsx" },
    { "power9 vsx", "power9,vsx" },
    { ",raw", "raw" },
    { ",,,", nullptr },
    { " \t ", nullptr },
    { "", nullptr },
    { "a,\tb", "a,b" },
  };
  for (auto &c : cases)
    {
      // The copy gives the call a writable buffer, so the table's literals are not touched, and it
      // stays alive while r is read.
      std::string s = c.in;
      const char *r = dis_options_normalize (s.data ());
      if (c.out)
        {
          EXPECT_STREQ (r, c.out) << '"' << c.in << '"';
        }
      else
        {
          EXPECT_EQ (r, nullptr) << '"' << c.in << '"';
        }
    }
  EXPECT_EQ (dis_options_normalize (nullptr), nullptr);
}

// A comma ends a word just as the terminator does, and either counts as zero in the difference:
// "power" against "power9" gives 0 - '9'.
TEST (dis_options, compare_words)
{
  EXPECT_EQ (dis_option_compare ("power9,vsx", "power9"), 0);
  EXPECT_EQ (dis_option_compare ("power9", "power9,raw"), 0);
  EXPECT_EQ (dis_option_compare ("a", "b"), 'a' - 'b');
  EXPECT_EQ (dis_option_compare ("power", "power9"), -'9');
  EXPECT_EQ (dis_option_compare ("power9x,", "power9"), 'x');
}

// CPU bits of the default machine, to which the default run also adds PPC_CPU_ANY. Other expected
// values are derived by removing bits: power9 is this set without PPC_CPU_POWER10.
constexpr ppc_cpu_t POWER11 = PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4
                              | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX
                              | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9
                              | PPC_CPU_POWER10;

TEST (dis_options, machine_defaults)
{
  const struct
  {
    uint32_t arch;
    uint64_t mach;
    ppc_cpu_t dialect;
  } cases[] = {
    { 16, 0, POWER11 | PPC_CPU_ANY },
    { 17, 0, PPC_CPU_POWER },
    { 17, 6000, PPC_CPU_POWER },
    { 16, 35, PPC_CPU_POWER | PPC_CPU_POWER2 | PPC_CPU_64 },
    { 16, 643, PPC_CPU_POWER | PPC_CPU_POWER2 | PPC_CPU_64 },
    { 16, 83, PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_PMREG | PPC_CPU_MCHECK | PPC_CPU_TITAN },
    { 16, 84,
      PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS | PPC_CPU_BRBUF
        | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_SPE2 | PPC_CPU_EFS2
        | PPC_CPU_VLE },
    { 16, 403, PPC_CPU_PPC | PPC_CPU_403 },
    { 16, 4030, PPC_CPU_PPC | PPC_CPU_403 },
    { 16, 405, PPC_CPU_PPC | PPC_CPU_403 | PPC_CPU_405 },
    { 16, 601, PPC_CPU_PPC | PPC_CPU_601 },
    { 16, 750, PPC_CPU_PPC | PPC_CPU_PPCPS | PPC_CPU_750 },
    { 16, 5007,
      PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_BOOKE | PPC_CPU_POWER4 | PPC_CPU_ISEL
        | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_POWER5 | PPC_CPU_POWER6
        | PPC_CPU_E500MC | PPC_CPU_POWER7 | PPC_CPU_E6500 | PPC_CPU_THREADMGMT },
  };
  for (auto &c : cases)
    {
      // No option string is set, so the dialect comes from the architecture and machine numbers
      // alone.
      dis_run run;
      run.arch = c.arch;
      run.mach = c.mach;
      EXPECT_EQ (dialect_of (run), c.dialect) << c.arch << ":" << c.mach;
    }
}

TEST (dis_options, every_cpu_name_selects_its_dialect)
{
  for (uint32_t i = 0; i < ppc_num_cpu_options; i++)
    {
      const ppc_cpu_option &o = ppc_cpu_options[i];
      std::string name = o.name;
      dis_run run;
      run.options = o.name;
      ppc_cpu_t want;
      // "32" and "64" adjust the 64-bit flag of the current dialect instead of choosing a CPU, so
      // they are singled out by name before the table fields are used.
      if (name == "32")
        want = (POWER11 | PPC_CPU_ANY) & ~ppc_cpu_t (PPC_CPU_64);
      else if (name == "64")
        want = POWER11 | PPC_CPU_ANY;
      else if (o.sticky)
        // A feature word keeps the machine's CPU and adds its bits.
        want = POWER11 | PPC_CPU_ANY | o.sticky;
      else
        want = o.cpu;
      EXPECT_EQ (dialect_of (run), want) << name;
      // From an empty dialect every word gives its own CPU set.
      ppc_cpu_t sticky = 0;
      EXPECT_EQ (ppc_apply_cpu_option (0, &sticky, o.name), o.cpu | o.sticky) << name;
      EXPECT_EQ (sticky, o.sticky) << name;
    }
}

// A CPU word replaces the CPU bits but keeps sticky ones, so "altivec,ppc" and "ppc,altivec"
// agree. Order matters for "ppc64,32", where 32 clears the flag that ppc64 has just set.
TEST (dis_options, words_combine)
{
  const struct
  {
    const char *options;
    ppc_cpu_t dialect;
  } cases[] = {
    { "power9,vsx", (POWER11 & ~PPC_CPU_POWER10) },
    { "ppc,altivec", PPC_CPU_PPC | PPC_CPU_ALTIVEC },
    { "altivec,ppc", PPC_CPU_PPC | PPC_CPU_ALTIVEC },
    { "power8,raw", (POWER11 & ~(PPC_CPU_POWER9 | PPC_CPU_POWER10)) | PPC_CPU_RAW },
    { "ppc,64", PPC_CPU_PPC | PPC_CPU_64 },
    { "ppc64,32", PPC_CPU_PPC },
    { "any,ppc", PPC_CPU_PPC | PPC_CPU_ANY },
  };
  for (auto &c : cases)
    {
      dis_run run;
      run.options = c.options;
      EXPECT_EQ (dialect_of (run), c.dialect) << c.options;
    }
}

TEST (dis_options, feature_words_exclude_each_other)
{
  // The caller owns the sticky bits and passes them from word to word; each call both reads and
  // updates them.
  ppc_cpu_t sticky = 0;
  ppc_cpu_t d = ppc_apply_cpu_option (0, &sticky, "spe");
  EXPECT_EQ (d, PPC_CPU_PPC | PPC_CPU_EFS | PPC_CPU_SPE);
  d = ppc_apply_cpu_option (d, &sticky, "lsp");
  EXPECT_EQ (sticky, PPC_CPU_LSP);
  EXPECT_NE (d & PPC_CPU_LSP, 0u);
  d = ppc_apply_cpu_option (d, &sticky, "spe2");
  EXPECT_EQ (sticky, PPC_CPU_SPE2);
  // A CPU word keeps the sticky bits gathered so far.
  d = ppc_apply_cpu_option (d, &sticky, "e500");
  EXPECT_EQ (d & PPC_CPU_SPE2, PPC_CPU_SPE2);
  EXPECT_EQ (d & PPC_CPU_E500, PPC_CPU_E500);
  // Zero means the word is unknown, even when the dialect passed in was not empty, so a caller
  // must test the result before replacing its dialect with it.
  EXPECT_EQ (ppc_apply_cpu_option (d, &sticky, "nonesuch"), 0u);
  // Words are matched exactly, case included, and end at a comma.
  EXPECT_EQ (ppc_apply_cpu_option (0, &sticky, "POWER9"), 0u);
  // Without this reset the SPE2 bit gathered above would be carried into the next result, which
  // must be PPC_CPU_PPC alone.
  sticky = 0;
  EXPECT_EQ (ppc_apply_cpu_option (0, &sticky, "ppc,raw"), PPC_CPU_PPC);
}

std::vector<std::string> warnings;

// Only the last entry, the message reporter, is filled. Its lambda captures nothing and reaches
// the namespace-level vector instead.
const dis_object_ops warning_ops = {
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  nullptr, nullptr, nullptr, nullptr,
  [] (const char *message) { warnings.push_back (message); },
};

TEST (dis_options, unknown_words_warn_and_the_rest_apply)
{
  warnings.clear ();
  dis_run run;
  // frob and POWER8 are rejected, the latter for its case, while power9 drops PPC_CPU_POWER10 and
  // 32 drops PPC_CPU_64. The blanks round POWER8 must not appear in its warning.
  run.options = "frob,power9, POWER8 ,32";
  run.ops = &warning_ops;
  EXPECT_EQ (dialect_of (run), POWER11 & ~(PPC_CPU_POWER10 | PPC_CPU_64));
  ASSERT_EQ (warnings.size (), 2u);
  EXPECT_EQ (warnings[0], "warning: ignoring unknown -Mfrob option");
  EXPECT_EQ (warnings[1], "warning: ignoring unknown -MPOWER8 option");
}

// The reporter a program hands over marks its lines, so that the death
// test can tell them from bare writes to standard error.
const dis_object_ops marking_ops = {
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  nullptr, nullptr, nullptr, nullptr,
  [] (const char *message) { fprintf (stderr, "prog: %s\n", message); },
};

// dis_assert_fail receives no record, so the reporter must have been remembered by
// dis_target_init. EXPECT_DEATH runs the block in a child process and matches its standard error;
// the two prefixes show two separate reports.
TEST (dis_frame, assertion_failure_goes_through_the_program_reporter)
{
  EXPECT_DEATH (
    {
      dis_context info;
      dis_context_init (&info, nullptr, nullptr, nullptr);
      info.arch = 16;
      info.object_ops = &marking_ops;
      dis_target_init (&info);
      dis_assert_fail ("ppc-dis.cc", 12);
    },
    "prog: assertion fail ppc-dis.cc:12\nprog: Please report this bug");
}

TEST (dis_options, usage_lists_every_word)
{
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream (&text, &size);
  dis_print_usage (f);
  // The stream must be closed before text and size are read, since only a flush or close brings
  // them up to date. The buffer then belongs to the caller, hence the free.
  fclose (f);
  std::string s (text, size);
  free (text);
  const std::string head = "\nThe following PPC specific disassembler options are supported for use "
                           "with\nthe -M switch:\n";
  ASSERT_EQ (s.compare (0, head.size (), head), 0);
  std::string body = s.substr (head.size ());
  EXPECT_EQ (body.substr (0, 20), " 403, 405, 440, 464,");
  EXPECT_EQ (body.back (), '\n');
  // Lines break once they pass 66 characters.
  size_t pos = 0;
  std::string words;
  while (pos < body.size ())
    {
      size_t nl = body.find ('\n', pos);
      std::string line = body.substr (pos, nl - pos);
      // The break comes after the word that passes the limit, so a line of 66 characters still
      // takes one more word; 12 is the room allowed for it.
      EXPECT_LE (line.size (), 66u + 12u) << line;
      // The last line ends because the words run out, so it may be short.
      if (nl + 1 < body.size ())
        {
          EXPECT_GT (line.size (), 66u) << line;
        }
      words += line;
      pos = nl + 1;
    }
  // Each word, the last one included, is printed as a blank, the name and a comma, so the joined
  // lines can be compared directly with the table in its order.
  std::string want;
  for (uint32_t i = 0; i < ppc_num_cpu_options; i++)
    want += std::string (" ") + ppc_cpu_options[i].name + ",";
  EXPECT_EQ (words, want);
}

TEST (dis_options, option_list)
{
  const ppc_option_list *list = ppc_disassembler_option_list ();
  ASSERT_NE (list, nullptr);
  // Both calls must return the same pointer: the list is shared, not made anew for each caller.
  EXPECT_EQ (list, ppc_disassembler_option_list ());
  EXPECT_EQ (list->description, nullptr);
  size_t n = 0;
  while (list->name[n])
    {
      EXPECT_STREQ (list->name[n], ppc_cpu_options[n].name);
      n++;
    }
  // The number is fixed, so adding or removing an option word means changing it here as well.
  EXPECT_EQ (n, 73u);
}

}
