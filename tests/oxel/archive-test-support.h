// What the archive tests share: a builder that lays out archives byte by
// byte (System V, 64-bit and BSD indexes, long-name tables, BSD 4.4 names,
// thin archives), and a small object format whose symbols are lines of
// text, so that archive indexes can be built before any real object reader
// exists.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/generic-vector.h"

// ---------------------------------------------------------------------------
// Archive layouts by hand.

struct ar_fields
{
  std::string date = "0";
  std::string uid = "0";
  std::string gid = "0";
  std::string mode = "644";
};

// One 60-byte member header; every field is cut or padded with spaces.
inline std::string
ar_header (const std::string &name, uint64_t size, const ar_fields &f = {}, const char *terminator = "`\n")
{
  std::string h;
  auto field = [&h] (const std::string &text, size_t width) {
    std::string t = text.substr (0, width);
    t.resize (width, ' ');
    h += t;
  };
  field (name, 16);
  field (f.date, 12);
  field (f.uid, 6);
  field (f.gid, 6);
  field (f.mode, 8);
  field (std::to_string (size), 10);
  h += terminator;
  return h;
}

inline std::string
ar_be32 (uint64_t v)
{
  std::string s (4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = char (v >> (24 - 8 * i));
  return s;
}

inline std::string
ar_le32 (uint64_t v)
{
  std::string s (4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = char (v >> (8 * i));
  return s;
}

inline std::string
ar_be64 (uint64_t v)
{
  return ar_be32 (v >> 32) + ar_be32 (v & 0xffffffff);
}

enum class ar_index
{
  none,
  sysv,          // "/", big-endian 32-bit
  sym64,         // "/SYM64/", big-endian 64-bit
  bsd,           // "__.SYMDEF"
  bsd_sorted,    // "#1/20" naming "__.SYMDEF SORTED"
};

enum class ar_names
{
  gnu,           // "name/" in the header, longer names in a "//" table
  bsd44,         // "name" in the header, longer ones (or with a space) as "#1/len"
};

struct ar_member
{
  std::string name;
  std::string data;
  // For a thin archive: the data size the header gives (the data is not
  // stored); by default data.size ().
  int64_t thin_size = -1;
  // A thin archive's member of a normal archive: its header's position
  // there (the ":origin" of the name).
  uint64_t origin = 0;
};

class ar_builder
{
public:
  bool thin = false;
  ar_index index = ar_index::none;
  ar_names names = ar_names::gnu;
  bool bsd_little_endian = false;   // byte order of BSD index numbers
  bool bsd44_round4 = false;        // BSD 4.4 names padded with NULs to a multiple of 4
  ar_fields index_fields = {"0", "0", "0", "0"};
  std::vector<ar_member> members;
  std::vector<std::pair<std::string, size_t>> symbols;   // name, member number

  // Header positions of the members, filled by build ().
  std::vector<uint64_t> positions;

  std::string build ()
  {
    std::string table;
    std::vector<std::string> name_fields, prefixes;
    for (const ar_member &m : members)
      {
        std::string prefix;
        std::string field;
        if (thin)
          {
            field = "/" + std::to_string (table.size ());
            if (m.origin != 0)
              field += ":" + std::to_string (m.origin);
            table += m.name + "/\n";
          }
        else if (names == ar_names::gnu)
          {
            if (m.name.size () <= 15)
              field = m.name + "/";
            else
              {
                field = "/" + std::to_string (table.size ());
                table += m.name + "/\n";
              }
          }
        else if (m.name.size () <= 15 && m.name.find (' ') == std::string::npos)
          field = m.name;
        else
          {
            prefix = m.name;
            if (bsd44_round4)
              prefix.resize ((m.name.size () + 3) & ~size_t (3), '\0');
            field = "#1/" + std::to_string (prefix.size ());
          }
        name_fields.push_back (field);
        prefixes.push_back (prefix);
      }

    std::string strings;
    for (const auto &s : symbols)
      strings += s.first + '\0';
    size_t n = symbols.size ();
    size_t index_size = 0;
    switch (index)
      {
      case ar_index::none:
        break;
      case ar_index::sysv:
        index_size = (4 + 4 * n + strings.size () + 1) & ~size_t (1);
        break;
      case ar_index::sym64:
        index_size = (8 + 8 * n + strings.size () + 7) & ~size_t (7);
        break;
      case ar_index::bsd:
        index_size = 8 + 8 * n + ((strings.size () + 1) & ~size_t (1));
        break;
      case ar_index::bsd_sorted:
        index_size = 20 + 8 + 8 * n + ((strings.size () + 1) & ~size_t (1));
        break;
      }
    size_t table_size = (table.size () + 1) & ~size_t (1);
    uint64_t position = 8 + (index != ar_index::none ? 60 + index_size : 0) + (table.empty () ? 0 : 60 + table_size);
    positions.clear ();
    for (size_t i = 0; i < members.size (); i++)
      {
        positions.push_back (position);
        position += 60;
        if (!thin)
          position += (prefixes[i].size () + members[i].data.size () + 1) & ~size_t (1);
      }

    std::string out = thin ? "!<thin>\n" : "!<arch>\n";
    auto bsd32 = [this] (uint64_t v) { return bsd_little_endian ? ar_le32 (v) : ar_be32 (v); };
    std::string body;
    switch (index)
      {
      case ar_index::none:
        break;
      case ar_index::sysv:
        body = ar_be32 (n);
        for (const auto &s : symbols)
          body += ar_be32 (positions[s.second]);
        body += strings;
        body.resize (index_size, '\0');
        out += ar_header ("/", index_size, index_fields) + body;
        break;
      case ar_index::sym64:
        body = ar_be64 (n);
        for (const auto &s : symbols)
          body += ar_be64 (positions[s.second]);
        body += strings;
        body.resize (index_size, '\0');
        out += ar_header ("/SYM64/", index_size, index_fields) + body;
        break;
      case ar_index::bsd:
      case ar_index::bsd_sorted:
        {
          body = bsd32 (8 * n);
          size_t offset = 0;
          for (const auto &s : symbols)
            {
              body += bsd32 (offset) + bsd32 (positions[s.second]);
              offset += s.first.size () + 1;
            }
          size_t padded = (strings.size () + 1) & ~size_t (1);
          body += bsd32 (padded);
          body += strings;
          body.resize (8 + 8 * n + padded, '\0');
          if (index == ar_index::bsd)
            out += ar_header ("__.SYMDEF", index_size, index_fields) + body;
          else
            out += ar_header ("#1/20", index_size, index_fields) + std::string ("__.SYMDEF SORTED\0\0\0\0", 20)
                   + body;
        }
        break;
      }
    if (!table.empty ())
      {
        out += ar_header ("//", table_size, {"", "", "", ""}) + table;
        if (table.size () % 2 != 0)
          out += "\n";
      }
    for (size_t i = 0; i < members.size (); i++)
      {
        const ar_member &m = members[i];
        if (thin)
          {
            out += ar_header (name_fields[i], m.thin_size >= 0 ? (uint64_t) m.thin_size : m.data.size ());
            continue;
          }
        out += ar_header (name_fields[i], prefixes[i].size () + m.data.size ()) + prefixes[i] + m.data;
        if ((prefixes[i].size () + m.data.size ()) % 2 != 0)
          out += "\n";
      }
    return out;
  }
};

// ---------------------------------------------------------------------------
// The text object format: "TOBJ\n", then one symbol per line, a class
// letter, a space and the name. G global, W weak, L local, U undefined,
// C common (optionally followed by a space and its size), I indirect,
// Q unique.

namespace tobj
{
inline void
no_cleanup (oxel *)
{
}

inline oxel_cleanup
recognise (oxel *file)
{
  char text[4096];
  file_ptr n = oxel_file_read (text, sizeof text - 1, file);
  if (n < 5 || memcmp (text, "TOBJ\n", 5) != 0)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  text[n] = '\0';
  auto *copy = static_cast<char *> (oxel_arena_alloc (file, n + 1));
  memcpy (copy, text, n + 1);
  file->format_data = copy;
  if (n > 5)
    file->flags |= HAS_SYMS;
  return no_cleanup;
}

inline std::vector<std::pair<char, std::string>>
lines_of (oxel *file)
{
  std::vector<std::pair<char, std::string>> out;
  std::string text = static_cast<const char *> (file->format_data) + 5;
  size_t at = 0;
  while (at < text.size ())
    {
      size_t end = text.find ('\n', at);
      if (end == std::string::npos)
        end = text.size ();
      if (end - at >= 3)
        out.emplace_back (text[at], text.substr (at + 2, end - at - 2));
      at = end + 1;
    }
  return out;
}

inline long
symtab_bound (oxel *file)
{
  return (long) ((lines_of (file).size () + 1) * sizeof (asymbol *));
}

inline long
read_symtab (oxel *file, asymbol **symbols)
{
  long count = 0;
  for (const auto &[letter, name] : lines_of (file))
    {
      auto *s = static_cast<asymbol *> (oxel_arena_zalloc (file, sizeof (asymbol)));
      auto *copy = static_cast<char *> (oxel_arena_alloc (file, name.size () + 1));
      memcpy (copy, name.c_str (), name.size () + 1);
      s->owner = file;
      s->name = copy;
      s->section = &oxel_abs_section;
      // "C name size": a common with its size.
      if (char *space = letter == 'C' ? strchr (copy, ' ') : nullptr)
        {
          *space = '\0';
          s->value = strtoull (space + 1, nullptr, 10);
        }
      switch (letter)
        {
        case 'G': s->flags = SYMBOL_GLOBAL; break;
        case 'W': s->flags = SYMBOL_WEAK; break;
        case 'L': s->flags = SYMBOL_LOCAL; break;
        case 'U': s->section = &oxel_und_section; break;
        case 'C': s->section = &oxel_com_section; break;
        case 'I': s->flags = SYMBOL_INDIRECT; break;
        case 'Q': s->flags = SYMBOL_UNIQUE | SYMBOL_GLOBAL; break;
        }
      symbols[count++] = s;
    }
  symbols[count] = nullptr;
  return count;
}

constexpr oxel_format_vector
make_vector (const char *name, oxel_byte_order order)
{
  oxel_format_vector v
    = oxel_generic_vector ({name, OXEL_FLAVOUR_UNKNOWN, order, order, ~0u, ~0u, 0, '/', 15, 0, true}, nullptr,
                           oxel_archive_slots::with_archives);
  v.recognise[OXEL_KIND_OBJECT] = recognise;
  v.symtab_bound = symtab_bound;
  v.read_symtab = read_symtab;
  return v;
}

// The same with the BSD conventions: "__.SYMDEF" index in little-endian
// order, BSD 4.4 names, names padded with spaces, and the index stamp kept
// newer than the archive.
constexpr oxel_format_vector
make_bsd_vector (const char *name)
{
  oxel_format_vector v = make_vector (name, OXEL_ENDIAN_LITTLE);
  v.member_name_pad = ' ';
  v.build_long_names = _oxel_build_bsd44_long_names;
  v.write_member_header = _oxel_bsd44_write_member_header;
  v.write_archive_index = _oxel_write_bsd_index;
  v.touch_index_timestamp = _oxel_bsd_index_touch_timestamp;
  return v;
}
}

inline constexpr oxel_format_vector tobj_vec = tobj::make_vector ("tobj-test", OXEL_ENDIAN_BIG);
inline constexpr oxel_format_vector tobj_bsd_vec = tobj::make_bsd_vector ("tobj-bsd-test");

// While it lives, recognition tries only the given vectors and the first
// is the default.
class probe_list_guard
{
public:
  explicit probe_list_guard (std::vector<const oxel_format_vector *> list) : list_ (std::move (list))
  {
    list_.push_back (nullptr);
    saved_list_ = _oxel_probe_vectors;
    saved_default_ = oxel_default_vector_ptr;
    _oxel_probe_vectors = list_.data ();
    oxel_default_vector_ptr = list_[0];
  }
  ~probe_list_guard ()
  {
    _oxel_probe_vectors = saved_list_;
    oxel_default_vector_ptr = saved_default_;
  }

private:
  std::vector<const oxel_format_vector *> list_;
  const oxel_format_vector *const *saved_list_;
  const oxel_format_vector *saved_default_;
};
