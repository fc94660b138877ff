/*
 * Runs a small command language over CTF dictionaries and returns the text its commands print.
 * run_ctf_script splits each line into words at blanks, and session::line carries it out: it
 * strips an optional label and the "hidden" mark, then picks the command by its first word.
 * Commands work on a current dictionary, which new, open or use must set first. A library call
 * that fails prints "error" with its number and the script goes on, while a malformed word throws.
 * Commands that add types print nothing on success and can save the new type under a label.
 */
#include "script.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "meridian.h"

namespace
{
std::string
read_fixture (const std::string &name)
{
  // A missing file gives an empty string here, so the failure shows up as the error of the open
  // command.
  std::ifstream in (std::string (FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf ();
  return s.str ();
}

struct session
{
  // Owns one reference to each dictionary, released by the destructor.
  std::map<std::string, ctf_dictionary_t *> dicts;
  std::map<std::string, std::string> buffers;  // images the dictionaries read
  // Shared by all dictionaries of the session: a label holds a bare type number, whichever
  // dictionary is current when it is used.
  std::map<std::string, ctf_id_t> labels;
  std::map<std::string, ctf_snapshot_t> snapshots;
  // Borrowed from dicts; null until the first successful new or open.
  ctf_dictionary_t *fp = nullptr;
  std::ostringstream out;

  // The body runs before the members are destroyed, so the dictionaries are closed while the
  // buffers they read still exist.
  ~session ()
  {
    for (auto &[name, d] : dicts)
      ctf_dict_close (d);
  }

  ctf_id_t
  type (const std::string &word)
  {
    // Labels are tried before numbers. Base 0 lets a number be written as 16 or 0x10, and a
    // leading zero makes it octal. A word that is neither makes stoul throw.
    auto it = labels.find (word);
    if (it != labels.end ())
      return it->second;
    return std::stoul (word, nullptr, 0);
  }

  void
  error ()
  {
    out << "error " << ctf_last_error (fp) << "\n";
  }

  static const char *
  name_of (const std::string &w)
  {
    // "-" stands for no name, since an empty word cannot be written in a script. The pointer is
    // good only as long as the word it came from.
    return w == "-" ? nullptr : w.c_str ();
  }

  void line (std::vector<std::string> w);
};

void
session::line (std::vector<std::string> w)
{
  std::string label;
  // "p = pointer 1" leaves the label "p" and the words "pointer 1", so every command below counts
  // its words from the same place. The label is copied before the erase.
  if (w.size () >= 3 && w[1] == "=")
    {
      label = w[0];
      w.erase (w.begin (), w.begin () + 2);
    }
  int flag = CTF_ADD_ROOT;
  // The mark is taken off the end of any command with more than one word, and makes an added type
  // non-root.
  if (w.size () > 1 && w.back () == "hidden")
    {
      flag = CTF_ADD_NONROOT;
      w.pop_back ();
    }
  // Refers into W, so it is taken only after the words in front and at the end have been removed.
  const std::string &op = w[0];
  auto hex = [&] (unsigned long v) {
    char b[32];
    snprintf (b, sizeof b, "0x%lx", v);
    out << b << "\n";
  };

  if (op == "new")
    {
      int err = 0;
      ctf_dictionary_t *d = ctf_new_dict (&err);
      if (!d)
        {
          // There is no dictionary to ask for the error yet, so it comes from the variable. The
          // current dictionary stays as it was.
          out << "error " << err << "\n";
          return;
        }
      dicts[w[1]] = fp = d;
      return;
    }
  if (op == "open")
    {
      // The image is stored in the session because the dictionary may read it in place. Map
      // entries do not move when others are added, so these references hold for later opens.
      buffers[w[1] + ".ctf"] = read_fixture (w[2]);
      const std::string &c = buffers[w[1] + ".ctf"];
      const std::string *sym = nullptr, *str = nullptr;
      size_t entsize = 0;
      // The symbol form is "open d IMAGE SYMBOLS ENTRYSIZE STRINGS", with all three extra words
      // given together.
      if (w.size () > 3)
        {
          buffers[w[1] + ".sym"] = read_fixture (w[3]);
          entsize = std::stoul (w[4]);
          buffers[w[1] + ".str"] = read_fixture (w[5]);
          sym = &buffers[w[1] + ".sym"];
          str = &buffers[w[1] + ".str"];
        }
      int err = 0;
      ctf_dictionary_t *d = ctf_open_from_buffers (c.data (), c.size (), sym ? sym->data () : nullptr,
                                                   sym ? sym->size () : 0, entsize, str ? str->data () : nullptr,
                                                   str ? str->size () : 0, &err);
      if (!d)
        {
          out << "error " << err << "\n";
          return;
        }
      dicts[w[1]] = fp = d;
      return;
    }
  if (op == "use")
    {
      fp = dicts.at (w[1]);
      return;
    }
  if (op == "attach")
    {
      // The error is read from the child, which need not be the current dictionary.
      if (ctf_attach_parent (dicts.at (w[1]), dicts.at (w[2])) < 0)
        out << "error " << ctf_last_error (dicts.at (w[1])) << "\n";
      return;
    }

  ctf_id_t id = CTF_ERR;
  bool adder = true;
  if (op == "int" || op == "float")
    {
      // "int x 8 16" means 8 bits at bit offset 16; without the last word the offset is 0.
      ctf_encoding_info_t e = {op == "int" ? CTF_INT_SIGNED : CTF_FP_DOUBLE,
                               w.size () > 3 ? (uint32_t) std::stoul (w[3]) : 0, (uint32_t) std::stoul (w[2])};
      id = op == "int" ? ctf_add_integer (fp, flag, name_of (w[1]), &e) : ctf_add_float (fp, flag, name_of (w[1]), &e);
    }
  else if (op == "pointer")
    id = ctf_add_pointer (fp, flag, type (w[1]));
  else if (op == "const")
    id = ctf_add_const (fp, flag, type (w[1]));
  else if (op == "volatile")
    id = ctf_add_volatile (fp, flag, type (w[1]));
  else if (op == "restrict")
    id = ctf_add_restrict (fp, flag, type (w[1]));
  else if (op == "typedef")
    id = ctf_add_typedef (fp, flag, name_of (w[1]), type (w[2]));
  else if (op == "array")
    {
      ctf_array_info_t a = {type (w[1]), type (w[2]), (uint32_t) std::stoul (w[3])};
      id = ctf_add_array (fp, flag, &a);
    }
  else if (op == "function")
    {
      std::vector<ctf_id_t> args;
      ctf_function_info_t fi = {type (w[1]), 0, 0};
      // "function 1 1 3 ..." returns type 1 and takes types 1 and 3 plus variable arguments. The
      // dots set a flag and are not counted, so argc is filled in after the loop, as 2 here.
      for (size_t i = 2; i < w.size (); i++)
        if (w[i] == "...")
          fi.flags |= CTF_FUNC_VARARG;
        else
          args.push_back (type (w[i]));
      fi.argc = (uint32_t) args.size ();
      id = ctf_add_function (fp, flag, &fi, args.data ());
    }
  else if (op == "struct" || op == "union")
    {
      uint64_t size = w.size () > 2 ? std::stoull (w[2], nullptr, 0) : 0;
      id = op == "struct" ? ctf_add_struct_with_size (fp, flag, name_of (w[1]), size)
                          : ctf_add_union_with_size (fp, flag, name_of (w[1]), size);
    }
  else if (op == "enum")
    id = ctf_add_enum (fp, flag, name_of (w[1]));
  else if (op == "forward")
    id = ctf_add_forward (fp, flag, name_of (w[1]),
                          w[2] == "struct" ? CTF_K_STRUCT : w[2] == "union" ? CTF_K_UNION : CTF_K_ENUM);
  else if (op == "unknown")
    id = ctf_add_unknown (fp, flag, name_of (w[1]));
  else if (op == "slice")
    {
      // The offset comes before the width here, the reverse of int and float: "slice 1 4 3" is 3
      // bits at bit 4.
      ctf_encoding_info_t e = {0, (uint32_t) std::stoul (w[2]), (uint32_t) std::stoul (w[3])};
      id = ctf_add_slice (fp, flag, type (w[1]), &e);
    }
  else
    adder = false;
  if (adder)
    {
      // A label is set only when the add succeeds, so after a failure it keeps any older number.
      if (id == CTF_ERR)
        error ();
      else if (!label.empty ())
        labels[label] = id;
      return;
    }

  // Commands that only succeed or fail leave their result here for the one check at the end. The
  // queries report their own errors and leave it 0.
  int rc = 0;
  // The offset is in bits; left out, the library places the member itself.
  if (op == "member")
    rc = ctf_add_member_offset (fp, type (w[1]), name_of (w[2]), type (w[3]),
                                w.size () > 4 ? std::stoull (w[4], nullptr, 0) : CTF_MEMBER_NATURAL);
  else if (op == "enumerator")
    rc = ctf_add_enumerator (fp, type (w[1]), w[2].c_str (), std::stoi (w[3]));
  else if (op == "var")
    rc = ctf_add_variable (fp, w[1].c_str (), type (w[2]));
  else if (op == "snapshot")
    snapshots[w[1]] = ctf_take_snapshot (fp);
  else if (op == "rollback")
    rc = ctf_roll_back_to (fp, snapshots.at (w[1]));
  else if (op == "update")
    rc = ctf_update (fp);
  else if (op == "discard")
    rc = ctf_discard_changes (fp);
  else if (op == "strict")
    rc = ctf_dict_set_flag (fp, CTF_STRICT_NO_DUP_ENUMERATORS, 1);
  else if (op == "id")
    hex (type (w[1]));
  else if (op == "render")
    {
      char *s = ctf_type_render_name (fp, type (w[1]));
      if (!s)
        error ();
      else
        out << s << "\n";
      free (s);
    }
  else if (op == "size" || op == "align")
    {
      long v = op == "size" ? ctf_type_byte_size (fp, type (w[1])) : ctf_type_required_alignment (fp, type (w[1]));
      if (v < 0)
        error ();
      else
        out << v << "\n";
    }
  else if (op == "kind")
    {
      int k = ctf_kind_of_type (fp, type (w[1]));
      if (k < 0)
        error ();
      else
        out << k << "\n";
    }
  else if (op == "resolve" || op == "lookup" || op == "variable" || op == "enumerator?" || op == "symbol"
           || op == "symbolname")
    {
      // Joins the words again with single blanks, so names such as "struct wide" or "int *" reach
      // the lookup whole.
      std::string rest;
      for (size_t i = 1; i < w.size (); i++)
        rest += (i > 1 ? " " : "") + w[i];
      ctf_id_t r = op == "resolve"      ? ctf_type_resolve (fp, type (w[1]))
                   : op == "lookup"     ? ctf_lookup_by_name (fp, rest.c_str ())
                   : op == "variable"   ? ctf_lookup_variable (fp, rest.c_str ())
                   : op == "symbol"     ? ctf_type_of_symbol (fp, std::stoul (w[1]))
                   : op == "symbolname" ? ctf_type_of_symbol_name (fp, rest.c_str ())
                                        : ctf_lookup_enumerator (fp, rest.c_str (), nullptr);
      if (r == CTF_ERR)
        error ();
      else
        hex (r);
    }
  else if (op == "encoding")
    {
      ctf_encoding_info_t e;
      if (ctf_describe_encoding (fp, type (w[1]), &e) < 0)
        error ();
      else
        out << e.format << " " << e.offset << " " << e.bits << "\n";
    }
  else if (op == "members")
    {
      ctf_iterator_t *it = nullptr;
      const char *name;
      ctf_id_t mt;
      long off;
      int flags = w.size () > 2 ? std::stoi (w[2]) : 0;
      while ((off = ctf_next_member (fp, type (w[1]), &it, &name, &mt, flags)) >= 0)
        {
          char b[96];
          snprintf (b, sizeof b, "%s 0x%lx %ld", name[0] ? name : "-", mt, off);
          out << b << "\n";
        }
      // A negative offset ends the walk both at the last member and on a failure; only the error
      // number tells them apart. Members already printed stay in the output.
      if (ctf_last_error (fp) != CTF_ERR_ITER_END)
        error ();
    }
  else if (op == "enumerators")
    {
      ctf_iterator_t *it = nullptr;
      int v;
      while (const char *n = ctf_next_enumerator (fp, type (w[1]), &it, &v))
        out << n << " " << v << "\n";
      if (ctf_last_error (fp) != CTF_ERR_ITER_END)
        error ();
    }
  else if (op == "diagnostics")
    {
      ctf_iterator_t *it = nullptr;
      int warning;
      // Reading takes the messages off the current dictionary's queue and hands over each text to
      // be freed.
      while (char *d = ctf_next_diagnostic (fp, &it, &warning, nullptr))
        {
          out << (warning ? "warning: " : "error: ") << d << "\n";
          free (d);
        }
    }
  else
    out << "unknown command " << op << "\n";
  if (rc < 0)
    error ();
}
}

std::string
run_ctf_script (std::string_view script)
{
  session s;
  std::istringstream in{std::string (script)};
  std::string text;
  while (std::getline (in, text))
    {
      std::istringstream words (text);
      std::vector<std::string> w;
      for (std::string word; words >> word;)
        w.push_back (word);
      // line reads the first word unchecked, so blank lines must not reach it.
      if (!w.empty ())
        s.line (std::move (w));
    }
  // The text is copied out before the session's destructor closes the dictionaries.
  return s.out.str ();
}
