// The file layout of an ELF output: where every section's contents, the
// program headers and the writer's own tables go. Relocatable objects are
// laid out one section after another; executables, shared libraries and
// core files follow their segment map, each PT_LOAD segment placed so that
// file offset and address agree modulo the page size.
#include "elf/backend.h"
#include "elf/elf-local.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace oxel_elf_local;

namespace
{
bool
is_core (const oxel *file)
{
  return file->format == OXEL_KIND_CORE;
}

// Never returns 0, because define_header_start and other_sections divide by the result. With 1 the
// conversions between octets and addressable units change nothing.
unsigned
file_octets_per_byte (oxel *file)
{
  unsigned opb = oxel_octets_per_byte_for_machine (oxel_arch_of (file), oxel_mach_of (file));
  return opb == 0 ? 1 : opb;
}

// The headers whose place the writer decides once their sizes are known.
bool
placed_by_writer (oxel *file, const Elf_Internal_Shdr *h)
{
  // Relocation headers count only while they have no section of their own. The deferred names and
  // the .ctf sections count only in a link. The symbol table, its string table, .shstrtab and the
  // extended index tables count in a copy as well.
  elf_object_data *od = oxel_elf_object_data (file);
  if ((h->sh_type == SHT_REL || h->sh_type == SHT_RELA) && h->section == nullptr)
    return true;
  if (file->link_output && h->section != nullptr && (h->sh_name == deferred_name || is_ctf_name (h->section->name)))
    return true;
  if (h == &od->symtab_header || h == &od->strtab_header || h == &od->shstrtab_header)
    return true;
  for (elf_shndx_list_entry *e = od->shndx_sections; e != nullptr; e = e->next)
    if (h == &e->header)
      return true;
  return false;
}

// __ehdr_start, when something refers to it and nothing defines it, names
// the file header: relative to the first section of the segment that maps
// the headers (or of the first load segment with sections), so that it
// moves with that section. The link decides whether the symbol is wanted.
void
define_header_start (oxel *file, oxel_link_info *info, const elf_segment_entry *map,
                     const elf_segment_entry *header_load, const Elf_Internal_ProgramHeader *phdrs, unsigned opb)
{
  // A header segment without sections offers nothing to be relative to, so the first PT_LOAD with
  // sections in map order takes over. If there is none either, the value is absolute.
  const elf_segment_entry *m = header_load;
  if (m->nsections == 0)
    for (m = map; m != nullptr; m = m->next)
      if (m->p_type == PT_LOAD && m->nsections != 0)
        break;
  if (m == nullptr)
    m = header_load;
  asection *section = m->nsections != 0 ? m->sections[0] : &oxel_abs_section;
  // The program header counts octets and a section's vma counts addressable units, hence the
  // division. With p_vaddr 0x400000 and a first section at 0x400270 the value wraps to -0x270, and
  // adding the section's vma again gives 0x400000.
  oxel_vma value = phdrs[m->phdr_index].p_vaddr / opb;
  if (section != &oxel_abs_section)
    value -= section->vma;
  get_elf_backend_data (file)->define_header_start (info, section, value);
}

// BUFFER must hold at least 32 bytes and outlive the use of the result, which points into it for
// types without a known name. Type 0x60000001 gives "LOOS+0000001" and 0x70000001 gives
// "LOPROC+0000001".
const char *
segment_type_name (uint64_t type, char *buffer)
{
  if (const char *name = known_segment_type_name (type))
    return name;
  if ((type & 0xf0000000) == 0x60000000)
    snprintf (buffer, 32, "LOOS+%7.7x", (unsigned) (type - 0x60000000));
  else if ((type & 0xf0000000) == 0x70000000)
    snprintf (buffer, 32, "LOPROC+%7.7x", (unsigned) (type - 0x70000000));
  else
    snprintf (buffer, 32, "%8.8x", (unsigned) type);
  return buffer;
}

// Writes COUNT zero bytes at OFFSET in pieces of at most 4096, so 10000 bytes go out as 4096, 4096
// and 1808. A count of 0 succeeds without moving the file position. An offset above INT64_MAX
// fails here, since as a signed file_ptr it would turn negative.
bool
write_zeros (oxel *file, uint64_t offset, uint64_t count)
{
  static const oxel_byte zeros[4096] = {};
  if (count == 0)
    return true;
  if (offset > (uint64_t) INT64_MAX || oxel_file_seek (file, (file_ptr) offset, SEEK_SET) != 0)
    return false;
  while (count != 0)
    {
      oxel_size_type n = count < sizeof zeros ? count : sizeof zeros;
      if (oxel_file_write (zeros, n, file) != (file_ptr) n)
        return false;
      count -= n;
    }
  return true;
}

// The part of the class-dependent layout that the ELF template instantiates
// per class.
template <typename C>
struct layout_for
{
  static bool relocatable (oxel *file);
  static bool load_segments (oxel *file, oxel_link_info *info);
  static bool other_sections (oxel *file, oxel_link_info *info);
  static bool place_symbol_tables (oxel *file, elf_string_table_builder *strings);
};

// The first byte no file offset reaches (file positions are signed).
constexpr uint64_t past_largest_offset = uint64_t (1) << 63;

// Lays out a file without segments in one pass over the headers, from index 1 because index 0 is
// the reserved null header. The running offset starts behind the file header and moves only past
// sections that have contents in the file.
template <typename C>
bool
layout_for<C>::relocatable (oxel *file)
{
  elf_object_data *od = oxel_elf_object_data (file);
  uint64_t off = od->file_header.e_ehsize;
  for (unsigned i = 1; i < od->section_count; i++)
    {
      Elf_Internal_Shdr *h = od->section_headers[i];
      if (placed_by_writer (file, h))
        {
          // The mark leaves the running offset alone, so such a header takes no room yet. For the
          // symbol table and its string table, place_symbol_tables later replaces the mark with a
          // real offset.
          h->sh_offset = placed_later;
          continue;
        }
      // Only the lowest set bit counts, so an odd sh_addralign of 24 acts as 8 and moves offset
      // 0x41 to 0x48. The class's file alignment is the upper limit: a section that asks for more
      // in memory gets no more than that in the file.
      if (h->sh_addralign > 1)
        off = align_up (off, std::min (lowest_set_bit (h->sh_addralign), (uint64_t) 1 << C::file_align_log2));
      h->sh_offset = off;
      if (h->section != nullptr)
        h->section->filepos = (file_ptr) off;
      // An SHT_NOBITS section has an offset but no bytes, so the next section starts from the same
      // running offset.
      if (h->sh_type != SHT_NOBITS)
        {
          // No file offset lies at or past 2^63; a sum that wraps would
          // place the rest over what comes before.
          if (off >= past_largest_offset || h->sh_size > past_largest_offset - off)
            {
              oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
              return false;
            }
          off += h->sh_size;
        }
    }
  od->output->next_file_pos = (file_ptr) off;
  // A relocatable object has no program headers. Storing 0 rather than leaving the "not settled"
  // value of all ones makes _oxel_elf_headers_size add nothing for them.
  od->output->program_header_size = 0;
  return true;
}

// The load layout of one output: the program headers and the sections of
// the PT_LOAD segments, placed entry by entry in the sorted order of the
// segment map while the file offset grows.
template <typename C>
struct load_layout
{
  static constexpr uint64_t phbytes = C::program_header_bytes;

  oxel *file;
  oxel_link_info *info;
  const elf_backend_data *bed;
  elf_object_data *od;
  elf_output_data *out;
  unsigned n = 0;               // segment map entries
  uint64_t slots = 0;           // program headers room is kept for
  Elf_Internal_ProgramHeader *phdrs = nullptr;
  elf_segment_entry **sorted = nullptr;
  bool paged = false;
  // At least 1 after start_offsets, as it serves as a divisor. An entry with an alignment of its
  // own overwrites it in header_fields, and the new value then holds for the entries placed after
  // that one too.
  uint64_t max_page = 1;
  bool user_page_size = false;
  uint64_t off = 0;
  elf_segment_entry *phdr_load = nullptr;       // the load segment holding the headers
  unsigned opb = 1;

  // What one entry's placement carries from step to step.
  struct entry
  {
    // Indexes sorted, not phdrs. The entry's program header is found through m->phdr_index, which
    // follows the order of the segment map.
    unsigned j;                 // position in the sorted order
    elf_segment_entry *m;
    Elf_Internal_ProgramHeader *p;
    asection *first;
    // When set, candidate replaces p_align once the entry is placed. Until then p_align keeps the
    // value from header_fields, which the placement steps read.
    bool computed_align = false;
    uint64_t candidate = 0;
    bool all_nobits = false;
    uint64_t undo = 0;          // file space taken back after the entry
  };

  load_layout (oxel *f, oxel_link_info *i)
    : file (f), info (i), bed (get_elf_backend_data (f)), od (oxel_elf_object_data (f)), out (od->output)
  {
  }

  // Numbers the entries, fills the header fields of the file header and
  // settles how many program headers there is room for.
  void
  count_program_headers ()
  {
    // The index is taken in map order, before sorting, so the program headers appear in the file
    // in the order of the map whatever order their contents are placed in.
    for (elf_segment_entry *m = out->segment_map; m != nullptr; m = m->next)
      m->phdr_index = n++;
    od->file_header.e_phoff = n > 0 ? C::file_header_bytes : 0;
    od->file_header.e_phentsize = n > 0 ? (uint32_t) phbytes : 0;
    od->file_header.e_phnum = n;

    // All ones means nobody has settled the size yet. Any other value is room already promised,
    // for example by _oxel_elf_headers_size, and addresses may rest on it. A 64-bit file with 560
    // bytes promised has 560 / 56 = 10 slots; with 7 entries, e_phnum is 7 and three slots stay
    // empty.
    if (out->program_header_size != ~(oxel_size_type) 0)
      {
        OXEL_ASSERT (out->program_header_size % phbytes == 0);
        slots = out->program_header_size / phbytes;
        // More entries than promised slots is reported as a failed assertion, and the room then
        // grows to fit, so that phdrs has an element for each phdr_index.
        if (slots < n)
          {
            _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
            slots = n;
            out->program_header_size = slots * phbytes;
          }
      }
    else
      {
        slots = n;
        out->program_header_size = slots * phbytes;
      }
  }

  // The program headers and the entries in the order of the file contents;
  // the program headers keep the map's order.
  bool
  sort_entries ()
  {
    // One zeroed arena block holds the program headers and, behind them, the array of entry
    // pointers. The file owns it and nothing frees it here. Later steps count on the zeros:
    // p_offset, p_filesz and p_memsz are added to or left as they are.
    phdrs = static_cast<Elf_Internal_ProgramHeader *> (
      oxel_arena_zalloc (file, slots * sizeof (Elf_Internal_ProgramHeader) + n * sizeof (elf_segment_entry *)));
    if (phdrs == nullptr)
      return false;
    od->program_headers = phdrs;
    sorted = reinterpret_cast<elf_segment_entry **> (phdrs + slots);
    unsigned k = 0;
    for (elf_segment_entry *m = out->segment_map; m != nullptr; m = m->next)
      {
        sorted[k++] = m;
        // The notes of a core file keep their order, because place_sections lets the first section
        // of such an entry stand for all of them.
        if (m->nsections > 1 && !(is_core (file) && m->p_type == PT_NOTE))
          {
            // qsort promises no order among equal elements, so each section's place before the
            // sort is recorded first.
            for (unsigned i = 0; i < m->nsections; i++)
              m->sections[i]->writer_index = (int) i;
            qsort (m->sections, m->nsections, sizeof (asection *), _oxel_elf_section_sort_order);
          }
      }
    // Entries that compare equal stay in the order of the segment map, which keeps the layout the
    // same from run to run.
    if (n > 1)
      std::stable_sort (sorted, sorted + n, [] (const elf_segment_entry *a, const elf_segment_entry *b) {
        return _oxel_elf_segment_order (a, b) < 0;
      });
    return true;
  }

  // The page size, the first offset and the load segment that holds the
  // headers (without one they follow the file header directly).
  void
  start_offsets ()
  {
    // Without D_PAGED the page size is 1, so the page rules drop out and the alignment of the
    // sections alone decides where a load segment starts.
    paged = (file->flags & D_PAGED) != 0;
    max_page = paged ? _oxel_elf_link_max_page_size (file, info) : 1;
    if (max_page == 0)
      max_page = 1;
    user_page_size = info != nullptr && info->max_page_size_set;

    off = C::file_header_bytes;
    // The scan stops at the first entry that is not a PT_LOAD, so a load segment sorted behind
    // another type would not be found. The first match wins if several entries claim the program
    // headers.
    for (unsigned j = 0; j < n && sorted[j]->p_type == PT_LOAD; j++)
      if (sorted[j]->has_phdrs)
        {
          phdr_load = sorted[j];
          break;
        }
    // With ten slots in a 64-bit file the first contents then go to 64 + 10 * 56 = 624. When a
    // load segment does hold the headers, place_entry adds the same room on reaching that segment,
    // so it is counted once either way.
    if (phdr_load == nullptr)
      off += slots * phbytes;
    opb = file_octets_per_byte (file);
  }

  // Type, flags, addresses and alignment of the entry's program header.
  void
  header_fields (entry &e)
  {
    elf_segment_entry *m = e.m;
    Elf_Internal_ProgramHeader *p = e.p;
    p->p_type = m->p_type;
    p->p_flags = m->p_flags;
    // Section addresses count addressable units and program headers count octets, hence the
    // factor. These are the addresses of the first section; include_headers moves them down when
    // the segment also maps headers in front of it.
    p->p_vaddr = e.first != nullptr ? (e.first->vma + m->addr_offset) * opb : m->addr_offset * opb;
    if (m->paddr_given)
      p->p_paddr = m->p_paddr;
    else
      p->p_paddr = e.first != nullptr ? (e.first->lma + m->addr_offset) * opb : 0;

    // A paged load segment is placed by the page size even if the back end prefers a smaller
    // p_align, which waits in e.candidate. A page size the user set rules that preference out. An
    // entry with sections that ends up with 0 gets the largest alignment of its sections in
    // place_sections.
    if (m->p_type == PT_LOAD && paged)
      {
        if (m->align_given)
          max_page = m->p_align;
        else if (bed->load_align != 0 && !user_page_size)
          {
            e.computed_align = true;
            e.candidate = bed->load_align;
          }
        p->p_align = max_page;
      }
    else if (m->align_given)
      p->p_align = m->p_align;
    else if (e.first == nullptr)
      p->p_align = (uint64_t) 1 << C::file_align_log2;
    else
      p->p_align = 0;
  }

  // A PT_LOAD with sections starts where offset and address agree modulo
  // its alignment.
  void
  align_load_start (entry &e)
  {
    elf_segment_entry *m = e.m;
    if (m->p_type != PT_LOAD || e.first == nullptr)
      return;
    uint64_t align;
    if (m->align_given)
      align = m->p_align;
    else
      {
        // The exponent is capped at 63 because shifting a 64-bit value by 64 or more is undefined.
        unsigned power = 0;
        for (unsigned i = 0; i < m->nsections; i++)
          power = std::max (power, m->sections[i]->align_log2);
        uint64_t a = (uint64_t) 1 << (power < 63 ? power : 63);
        // Sections that need less than a page leave the segment aligned to the page size. If they
        // still need more than the back end's preferred load_align, that preference is dropped and
        // p_align stays at the page size. Sections that need a page or more set both the placement
        // and the final p_align.
        if (a < max_page)
          {
            align = max_page;
            if (bed->load_align < a)
              e.computed_align = false;
          }
        else
          {
            align = a;
            e.computed_align = true;
            e.candidate = a;
          }
      }
    e.all_nobits = true;
    for (unsigned i = 0; i < m->nsections; i++)
      {
        asection *s = m->sections[i];
        Elf_Internal_Shdr *h = &oxel_elf_section_data (s)->this_hdr;
        // The type must be settled before the sizes are added up, since from here on SHT_NOBITS
        // alone tells whether a section takes file space.
        if ((s->flags & (LOAD | CONTENTS)) == 0)
          h->sh_type = SHT_NOBITS;
        if (h->sh_type != SHT_NOBITS)
          e.all_nobits = false;
      }
    uint64_t modulus = align * opb;
    // The distance to the next offset that agrees with the address. For address 0x401234, offset
    // 0x300 and a modulus of 0x1000 it is 0xf34, which gives offset 0x1234. The unsigned
    // difference may wrap when the offset is larger; modulo a power of two the result still holds.
    uint64_t adjust = modulus < 2 ? 0 : (e.p->p_vaddr - off) % modulus;
    // Without this, two segments could share a page of the file and have it mapped twice. With
    // 0x1000 pages, offset 0x1200 and a step of 0x34 would stay in page 1, so the step becomes
    // 0x1034 and the segment starts at 0x2234.
    if (e.j > 0 && paged && elf_has_feature (bed, ELF_FEATURE_NO_DOUBLE_MAPPED_PAGES) && off % max_page != 0
        && off / max_page == (off + adjust) / max_page)
      adjust += max_page;
    off += adjust;
    // A segment without contents needs no padding in the file, so place_entry gives its alignment
    // step back after the entry.
    e.undo = e.all_nobits ? adjust : 0;
  }

  // The file header and the program headers inside the entry.
  bool
  include_headers (entry &e)
  {
    elf_segment_entry *m = e.m;
    Elf_Internal_ProgramHeader *p = e.p;
    if (m->has_file_header)
      {
        if (!m->flags_given)
          p->p_flags |= PF_R;
        p->p_filesz = p->p_memsz = C::file_header_bytes;
        if (m->p_type == PT_LOAD && e.first != nullptr)
          {
            // The headers are mapped just below the first section, so its address must be at least
            // the current offset, or the subtraction below would wrap. With offset 0x270, a first
            // section at 0x400270 gives a segment start of 0x400000, while one at 0x100 is
            // refused.
            if (p->p_vaddr < off || (!m->paddr_given && p->p_paddr < off))
              {
                _oxel_report_error ("%pB: not enough room for program headers, try linking with -N", file);
                oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                return false;
              }
            p->p_vaddr -= off;
            if (!m->paddr_given)
              p->p_paddr -= off;
          }
        else if (m->p_type != PT_LOAD && sorted[0]->has_file_header && sorted[0] != m)
          {
            // The first sorted entry is already placed, so its addresses are final and can be
            // copied.
            p->p_vaddr = phdrs[sorted[0]->phdr_index].p_vaddr;
            if (!m->paddr_given)
              p->p_paddr = phdrs[sorted[0]->phdr_index].p_paddr;
          }
      }

    if (m->has_phdrs)
      {
        if (!m->flags_given)
          p->p_flags |= PF_R;
        p->p_filesz += slots * phbytes;
        p->p_memsz += slots * phbytes;
        if (!m->has_file_header)
          {
            if (m->p_type == PT_LOAD)
              {
                // The room for the headers was added to the offset before alignment, so they end
                // exactly where the first section begins. The file header has to follow, because
                // e_phoff was set to the place right behind it.
                p->p_offset = off - slots * phbytes;
                od->file_header.e_phoff = p->p_offset;
                if (e.first != nullptr)
                  {
                    p->p_vaddr -= off - p->p_offset;
                    if (!m->paddr_given)
                      p->p_paddr -= off - p->p_offset;
                  }
              }
            else if (phdr_load != nullptr)
              {
                // A PT_PHDR takes its place from the load segment that maps the headers, which
                // must have been placed before it. If that segment starts with a 64-byte file
                // header at address 0x400000, offset 0, the program headers are at 0x400040,
                // offset 64.
                const Elf_Internal_ProgramHeader *q = &phdrs[phdr_load->phdr_index];
                uint64_t extra = phdr_load->has_file_header ? C::file_header_bytes : 0;
                p->p_vaddr = q->p_vaddr + extra;
                if (!m->paddr_given)
                  p->p_paddr = q->p_paddr + extra;
                p->p_offset = q->p_offset + extra;
              }
            else
              p->p_offset = C::file_header_bytes;
          }
      }
    return true;
  }

  // The segment's file offset, or its growth up to the current offset
  // after the headers it includes.
  void
  segment_offset (entry &e)
  {
    elf_segment_entry *m = e.m;
    Elf_Internal_ProgramHeader *p = e.p;
    // Other segment types get their offsets in other_sections, once all their sections have been
    // placed.
    if (m->p_type != PT_LOAD && !(is_core (file) && m->p_type == PT_NOTE))
      return;
    if (!m->has_file_header && !m->has_phdrs)
      {
        p->p_offset = off;
        if (e.all_nobits)
          {
            // With no bytes in the file, the offset only has to agree with the address modulo the
            // alignment. The remainder does that: 0x3234 becomes 0x234 for a page of 0x1000.
            uint64_t mod = std::max (max_page, p->p_align);
            p->p_offset = off % (mod == 0 ? 1 : mod);
          }
      }
    else
      {
        // Padding between the headers and the first section belongs to the segment. If the headers
        // end at 0x270 and the section starts at 0x1000, the segment grows by 0xd90, in memory
        // only when none of its sections has contents.
        uint64_t delta = off - (p->p_offset + p->p_filesz);
        if (!e.all_nobits)
          p->p_filesz += delta;
        p->p_memsz += delta;
      }
  }

  // The gap between the segment's end and section S's load address: the
  // lma moves up to the end when S would start inside the segment, zero
  // bytes fill the gap in the file.
  bool
  fill_gap_before (entry &e, unsigned i, asection *s, Elf_Internal_Shdr *h, unsigned sopb)
  {
    elf_segment_entry *m = e.m;
    Elf_Internal_ProgramHeader *p = e.p;
    uint64_t start = s->lma * sopb;
    uint64_t end = p->p_paddr + p->p_memsz;
    // An end below the segment's start means the sum overflowed. The plain comparison of start and
    // end cannot be relied on then, so any start other than the end itself is treated as an
    // overlap.
    bool wrapped = end < p->p_paddr;
    // For a segment at 0x1000 with 0x200 bytes so far, a section at 0x1240 leaves a gap of 0x40. A
    // section at 0x1100 is moved to 0x1200 and has no gap.
    uint64_t gap = start - end;
    if (start != end && (start < end || wrapped))
      {
        _oxel_report_error ("%pB: section %pA lma %#lx adjusted to %#lx", file, s, (unsigned long) s->lma,
                            (unsigned long) (end / sopb));
        s->lma = end / sopb;
        gap = 0;
      }
    p->p_memsz += gap;
    if (m->p_type == PT_LOAD)
      {
        if (h->sh_type != SHT_NOBITS)
          {
            // p_memsz already includes the gap here. With 0x100 bytes in the file, 0x180 in memory
            // and a gap of 0x10, the two sides are 0x110 and 0x190, so 0x90 zero bytes are
            // written. The section then lies equally far into the segment in the file and in
            // memory.
            if (p->p_filesz + gap < p->p_memsz)
              {
                // Sections of zeros before this one get file space.
                gap = p->p_memsz - p->p_filesz;
                e.undo = 0;
              }
            // The layout writes to the output here, so the file must already be open for writing,
            // and a failed seek or write ends the layout.
            if (!write_zeros (file, off, gap))
              return false;
            off += gap;
          }
        else if (i == 0)
          {
            e.undo += gap;
            off += gap;
          }
      }
    if (h->sh_type != SHT_NOBITS)
      p->p_filesz += gap;
    return true;
  }

  // The entry's sections in order: file positions, sizes, alignment and
  // flags of the segment.
  bool
  place_sections (entry &e)
  {
    elf_segment_entry *m = e.m;
    Elf_Internal_ProgramHeader *p = e.p;
    for (unsigned i = 0; i < m->nsections; i++)
      {
        asection *s = m->sections[i];
        Elf_Internal_Shdr *h = &oxel_elf_section_data (s)->this_hdr;
        uint64_t a_s = (uint64_t) 1 << (s->align_log2 < 63 ? s->align_log2 : 63);
        unsigned sopb = oxel_octets_per_unit (file, s);
        bool tls = (h->sh_flags & SHF_TLS) != 0;

        // Zero-initialised thread-local data takes up memory only in the PT_TLS segment. In a
        // PT_LOAD the next section may start at the same address, so counting it there would make
        // that section look as if it overlapped.
        if ((m->p_type == PT_LOAD || m->p_type == PT_TLS)
            && (h->sh_type != SHT_NOBITS || ((h->sh_flags & SHF_ALLOC) != 0 && (!tls || m->p_type == PT_TLS)))
            && !fill_gap_before (e, i, s, h, sopb))
          return false;

        if (is_core (file) && m->p_type == PT_NOTE)
          {
            // The first section stands for the whole note segment of a core file, with no memory
            // size and an alignment of 1. The others are emptied so that their contents are not
            // counted twice.
            if (i == 0)
              {
                h->sh_offset = off;
                s->filepos = (file_ptr) off;
                p->p_filesz = h->sh_size;
                p->p_memsz = 0;
                p->p_align = 1;
                off += h->sh_size;
              }
            else
              {
                s->filepos = 0;
                h->sh_size = 0;
                h->sh_flags = 0;
              }
            continue;
          }
        if (m->p_type == PT_LOAD)
          {
            h->sh_offset = off;
            s->filepos = (file_ptr) off;
            if (h->sh_type != SHT_NOBITS)
              off += h->sh_size;
          }
        else if (h->sh_type == SHT_NOBITS && tls && h->sh_offset == 0)
          {
            // Gives a thread-local SHT_NOBITS section without an offset one that agrees with its
            // address. For address 0x3010, offset 0x2004 and alignment 16 it is 0x2010. The
            // running offset does not move.
            h->sh_offset = off + (a_s < 2 ? 0 : (h->sh_addr - off) % a_s);
            s->filepos = (file_ptr) h->sh_offset;
          }

        if (h->sh_type != SHT_NOBITS)
          {
            p->p_filesz += h->sh_size;
            if ((h->sh_flags & SHF_ALLOC) != 0)
              p->p_memsz += h->sh_size;
          }
        else if ((h->sh_flags & SHF_ALLOC) != 0 && (m->p_type == PT_TLS || !tls))
          p->p_memsz += h->sh_size;

        // A paged load segment keeps the page size here. A larger section alignment reaches its
        // p_align through e.candidate instead.
        if (a_s > p->p_align && !m->align_given && !(m->p_type == PT_LOAD && paged))
          p->p_align = a_s;
        if (!m->flags_given)
          {
            p->p_flags |= PF_R;
            if ((h->sh_flags & SHF_EXECINSTR) != 0)
              p->p_flags |= PF_X;
            if ((h->sh_flags & SHF_WRITE) != 0)
              p->p_flags |= PF_W;
          }
      }
    return true;
  }

  // A PT_PHDR while no load segment holds the headers.
  bool
  check_phdr_covered (const entry &e)
  {
    // A back end can permit the uncovered PT_PHDR through its hook. Otherwise a copy fails, while
    // a link reports the error through its own hooks and carries on with the layout.
    if (e.m->p_type != PT_PHDR || phdr_load != nullptr
        || (bed->permit_nonload_phdr != nullptr && bed->permit_nonload_phdr (file, phdrs, n)))
      return true;
    _oxel_report_error ("%pB: error: PHDR segment not covered by LOAD segment", file);
    if (info == nullptr)
      {
        oxel_set_error (OXEL_ERROR_INVALID_VALUE);
        return false;
      }
    if (info->hooks != nullptr && info->hooks->report_info != nullptr)
      info->hooks->report_info (info, "%X");
    return true;
  }

  // Every section of a PT_LOAD must lie in the segment (the address test
  // passes over overlays); then the computed alignment is applied.
  void
  check_sections_in_segment (const entry &e)
  {
    elf_segment_entry *m = e.m;
    Elf_Internal_ProgramHeader *p = e.p;
    if (m->p_type != PT_LOAD || is_core (file))
      return;
    for (unsigned i = 0; i < m->nsections; i++)
      {
        asection *s = m->sections[i];
        Elf_Internal_Shdr *h = &oxel_elf_section_data (s)->this_hdr;
        // Zero-initialised thread-local data was not counted into the load segment's size, so it
        // may lie past the end and is passed over.
        bool tbss = h->sh_type == SHT_NOBITS && (h->sh_flags & SHF_TLS) != 0;
        if (tbss)
          continue;
        uint64_t size = h->sh_size;
        bool check_address = true;
        if (i + 1 < m->nsections)
          {
            asection *t = m->sections[i + 1];
            // Two neighbours with the same address and a size other than 0 are taken for overlays,
            // which share memory, so only their file range is tested.
            if (t->vma == s->vma && size != 0 && t->size != 0)
              check_address = false;
          }
        if (i > 0)
          {
            asection *r = m->sections[i - 1];
            if (r->vma == s->vma && size != 0 && r->size != 0)
              check_address = false;
          }
        bool bad = (h->sh_flags & SHF_ALLOC) == 0;
        if (!bad && h->sh_type != SHT_NOBITS)
          bad = h->sh_offset < p->p_offset || h->sh_offset - p->p_offset + size > p->p_filesz;
        if (!bad && check_address)
          bad = h->sh_addr < p->p_vaddr || h->sh_addr - p->p_vaddr + size > p->p_memsz;
        // The problem is only reported: the layout goes on and the caller sees no failure.
        // Flushing stdout first keeps the message in order with earlier output when both streams
        // go to the same place.
        if (bad)
          {
            _oxel_report_error ("%pB: section `%pA' can't be allocated in segment %u", file, s, m->phdr_index);
            char buffer[32];
            fflush (stdout);
            fprintf (stderr, "%s:", segment_type_name (m->p_type, buffer));
            for (unsigned k = 0; k < m->nsections; k++)
              fprintf (stderr, " %s", m->sections[k]->name);
            fputc ('\n', stderr);
            fflush (stderr);
          }
      }
    // Applied last because segment_offset and place_sections still needed the alignment used for
    // placing. Core files return above and keep that one.
    if (e.computed_align)
      p->p_align = e.candidate;
  }

  // One entry of the sorted order, step by step.
  bool
  place_entry (unsigned j)
  {
    elf_segment_entry *m = sorted[j];
    entry e { j, m, &phdrs[m->phdr_index], m->nsections != 0 ? m->sections[0] : nullptr };
    header_fields (e);
    // The room for the program headers must be added before the alignment step, so that the first
    // section is placed behind them.
    if (m == phdr_load)
      off += slots * phbytes;
    align_load_start (e);
    if (m->p_type == PT_DYNAMIC && m->nsections > 1 && strcmp (e.first->name, ".dynamic") != 0)
      {
        _oxel_report_error ("%pB: The first section in the PT_DYNAMIC segment is not the .dynamic section", file);
        oxel_set_error (OXEL_ERROR_INVALID_VALUE);
        return false;
      }
    // The type is set before any step reads it, so that each section of a note segment counts as
    // having contents.
    if (m->p_type == PT_NOTE)
      for (unsigned i = 0; i < m->nsections; i++)
        oxel_elf_section_data (m->sections[i])->this_hdr.sh_type = SHT_NOTE;
    if (!include_headers (e))
      return false;
    segment_offset (e);
    if (!place_sections (e) || !check_phdr_covered (e))
      return false;
    check_sections_in_segment (e);
    // Takes back the space that only served to give sections without contents a matching offset,
    // so the next segment's contents follow without a hole.
    off -= e.undo;
    return true;
  }
};

template <typename C>
bool
layout_for<C>::load_segments (oxel *file, oxel_link_info *info)
{
  load_layout<C> layout (file, info);
  elf_output_data *out = layout.out;

  // Numbers, the header fields of the file header and the room kept.
  layout.count_program_headers ();
  // Without segments the contents start right behind the file header and other_sections places
  // everything. od->program_headers is not set on this path, which is why other_sections tests it
  // for null.
  if (layout.n == 0)
    {
      out->next_file_pos = C::file_header_bytes;
      return true;
    }

  // The entries in the order of the file contents.
  if (!layout.sort_entries ())
    return false;

  // The page size and where the first contents go.
  layout.start_offsets ();

  // Each entry in the sorted order.
  for (unsigned j = 0; j < layout.n; j++)
    if (!layout.place_entry (j))
      return false;

  out->next_file_pos = (file_ptr) layout.off;
  // __ehdr_start names the file header when the headers' segment holds it.
  if (info != nullptr && layout.phdr_load != nullptr && layout.phdr_load->has_file_header)
    define_header_start (file, info, out->segment_map, layout.phdr_load, layout.phdrs, layout.opb);
  return true;
}

// Works in two passes. The first gives an offset to each section no segment placed, starting where
// load_segments stopped. The second completes the program headers that are not PT_LOAD, which
// needs the file positions of all their sections.
template <typename C>
bool
layout_for<C>::other_sections (oxel *file, oxel_link_info *info)
{
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  uint64_t off = (uint64_t) out->next_file_pos;
  uint64_t max_page = _oxel_elf_link_max_page_size (file, info);
  bool paged = (file->flags & D_PAGED) != 0;

  for (unsigned i = 1; i < od->section_count; i++)
    {
      Elf_Internal_Shdr *h = od->section_headers[i];
      asection *s = h->section;
      // A file position other than 0 means a segment already placed the section. Sections without
      // contents need no place unless the header carries contents of its own.
      if (s != nullptr && (s->filepos != 0 || (h->sh_type == SHT_NOBITS && h->contents == nullptr)))
        {
          OXEL_ASSERT (s->filepos == 0 || h->sh_offset == (uint64_t) s->filepos);
          continue;
        }
      if ((h->sh_flags & SHF_ALLOC) != 0)
        {
          if (h->sh_size != 0 && !_oxel_elf_is_separate_debug_file (file))
            _oxel_report_error ("%pB: warning: allocated section `%s' not in segment", file,
                                s != nullptr ? s->name : "*unknown*");
          // An allocated section outside the segments still gets an offset that agrees with its
          // address, modulo a page in a paged file. Empty sections use their own alignment
          // instead, so that they do not cost up to a page of padding.
          uint64_t align = paged && h->sh_size != 0 ? max_page : lowest_set_bit (h->sh_addralign);
          if (align >= 2)
            off += (h->sh_addr - off) % align;
          off = (uint64_t) _oxel_elf_place_section_in_file (h, (file_ptr) off, false, C::file_align_log2);
        }
      else if (placed_by_writer (file, h))
        h->sh_offset = placed_later;
      else
        off = (uint64_t) _oxel_elf_place_section_in_file (h, (file_ptr) off, true, 0);
    }
  out->next_file_pos = (file_ptr) off;

  unsigned opb = file_octets_per_byte (file);
  Elf_Internal_ProgramHeader *phdrs = od->program_headers;
  for (elf_segment_entry *m = out->segment_map; m != nullptr && phdrs != nullptr; m = m->next)
    {
      Elf_Internal_ProgramHeader *p = &phdrs[m->phdr_index];
      if (m->p_type == PT_GNU_RELRO)
        {
          uint64_t start = 0, end = 0;
          if (info != nullptr)
            {
              // A link gives the area to protect directly. A copy has no link information and
              // rebuilds it from the first section and the size kept from the input, without which
              // it cannot go on.
              start = info->relro_start;
              end = info->relro_end;
            }
          else if (m->nsections != 0)
            {
              if (!m->size_given)
                _oxel_internal_abort (OXEL_SOURCE_NAME, __LINE__, "assign_file_positions_for_non_load_sections");
              start = m->sections[0]->vma;
              end = start + m->mem_size / opb;
            }
          asection *found = nullptr;
          const Elf_Internal_ProgramHeader *load = nullptr;
          if (start < end)
            for (elf_segment_entry *l = out->segment_map; l != nullptr && found == nullptr; l = l->next)
              {
                if (l->p_type != PT_LOAD || l->nsections == 0)
                  continue;
                asection *last = l->sections[l->nsections - 1];
                // Trailing zero-initialised thread-local data takes no address space in the load
                // segment, so it must not push the segment's end into the area.
                bool tbss = (last->flags & THREAD_LOCAL) != 0 && (last->flags & LOAD) == 0;
                uint64_t last_end = last->vma + (tbss ? 0 : last->size / opb);
                if (last_end <= start || l->sections[0]->vma >= end)
                  continue;
                for (unsigned i = 0; i < l->nsections; i++)
                  {
                    asection *s = l->sections[i];
                    if (s->vma >= start && s->vma < end && s->size != 0)
                      {
                        found = s;
                        load = &phdrs[l->phdr_index];
                        break;
                      }
                  }
                // Only the first load segment that overlaps the area is searched, even if no
                // section with a size starts inside the area there.
                break;
              }
          if (found != nullptr)
            {
              p->p_vaddr = found->vma * opb;
              p->p_paddr = found->lma * opb;
              p->p_offset = (uint64_t) found->filepos;
              p->p_memsz = p->p_filesz = (end - found->vma) * opb;
              // The bytes the load segment has in the file from this address on. For an area from
              // 0x3df0 to 0x4000 the size is 0x210. If the load segment's contents end at 0x3ff0
              // the limit is 0x200, and p_filesz is cut to that.
              uint64_t limit = load->p_vaddr + load->p_filesz - p->p_vaddr;
              if (limit < p->p_filesz)
                p->p_filesz = limit;
              // In a link, padding at the end of the area that no section
              // follows lies outside the load segment, and a loader refuses
              // to protect memory it never mapped. A copy keeps the size the
              // input's header gave.
              limit = load->p_vaddr + load->p_memsz - p->p_vaddr;
              if (info != nullptr && limit < p->p_memsz)
                p->p_memsz = limit;
              p->p_align = 1;
              if (!m->flags_given)
                p->p_flags = PF_R;
            }
          else
            {
              if (info != nullptr)
                _oxel_report_error ("%pB: warning: unable to allocate any sections to PT_GNU_RELRO segment", file);
              // All zeros is a PT_NULL entry, which loaders ignore. The entry keeps its slot, so
              // e_phnum and the other indexes stay right.
              memset (p, 0, sizeof *p);
            }
          continue;
        }
      if (m->p_type == PT_GNU_STACK)
        {
          if (m->size_given)
            p->p_memsz = m->mem_size;
          continue;
        }
      if (m->nsections == 0 || m->p_type == PT_LOAD)
        continue;
      if (m->p_type == PT_PHDR)
        {
          // The place was settled in include_headers from the load segment, so the sections are
          // dropped from the entry rather than used to compute it anew.
          m->nsections = 0;
          continue;
        }
      if (is_core (file) && m->p_type == PT_NOTE)
        continue;
      if (m->has_file_header || m->has_phdrs)
        {
          _oxel_report_error ("%pB: error: non-load segment %d includes file header and/or program header", file,
                              (int) m->phdr_index);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      p->p_offset = (uint64_t) m->sections[0]->filepos;
      p->p_filesz = 0;
      const Elf_Internal_Shdr *last_contents = nullptr;
      // Searching backwards finds the last section with contents, so trailing SHT_NOBITS sections
      // add nothing to the file size. If no section has contents, p_filesz stays 0.
      for (unsigned i = m->nsections; i-- > 0;)
        {
          const Elf_Internal_Shdr *h = &oxel_elf_section_data (m->sections[i])->this_hdr;
          if (h->sh_type != SHT_NOBITS)
            {
              last_contents = h;
              break;
            }
        }
      if (last_contents != nullptr)
        {
          // Measured from the first section's start to the last one's end, so padding in between
          // counts, unlike in the sum place_sections made. Sections at 0x500 and 0x530, each of
          // 0x20 bytes, give 0x50.
          p->p_filesz = last_contents->sh_offset - p->p_offset + last_contents->sh_size;
          if (m->p_type == PT_NOTE && (last_contents->sh_flags & SHF_ALLOC) != 0)
            p->p_memsz = p->p_filesz;
        }
    }
  return true;
}

// Puts the symbol table, the extended section indexes if there are any, and the string table
// behind all that is placed so far, then writes the strings. The header sizes must be final by
// now, as each offset follows from the size before it.
template <typename C>
bool
layout_for<C>::place_symbol_tables (oxel *file, elf_string_table_builder *strings)
{
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  file_ptr off = out->next_file_pos;
  off = _oxel_elf_place_section_in_file (&od->symtab_header, off, true, 0);
  if (od->shndx_sections != nullptr && od->shndx_sections->header.sh_size != 0)
    off = _oxel_elf_place_section_in_file (&od->shndx_sections->header, off, true, 0);
  off = _oxel_elf_place_section_in_file (&od->strtab_header, off, true, 0);
  out->next_file_pos = off;
  if (oxel_file_seek (file, (file_ptr) od->strtab_header.sh_offset, SEEK_SET) != 0)
    return false;
  return _oxel_elf_strtab_write_out (file, strings);
}

// The order of steps matters: section headers are prepared and numbered before offsets are given
// out, offsets are complete before the back end edits the program headers, and these are written
// only after that. INFO is null for a copy and set for a link.
template <typename C>
bool
assign_layout (oxel *file, oxel_link_info *info)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);

  if (bed->before_layout != nullptr)
    bed->before_layout (file, info);
  bool (*fill) (oxel *, oxel_link_info *) = bed->fill_file_header != nullptr ? bed->fill_file_header
                                                                              : _oxel_elf_new_file_header;
  if (!fill (file, info))
    return false;

  // The callback of oxel_map_over_sections cannot stop the walk or return a result, so a failure
  // is recorded in the state and tested afterwards.
  elf_header_prep_state state {info, false};
  oxel_map_over_sections (file, _oxel_elf_prepare_section_header, &state);
  if (state.failed || !_oxel_elf_number_sections (file, info))
    return false;

  elf_string_table_builder *strings = nullptr;
  // Releases the string table on each way out of the function. It holds the address of the pointer
  // rather than its value, because the table is only created later.
  struct release
  {
    elf_string_table_builder **p;
    ~release () { _oxel_elf_strtab_destroy (*p); }
  } release_strings {&strings};

  // Only a copy writes its symbols and group contents at this point. In a link, strings stays null
  // and the symbol tables are not placed below.
  if (info == nullptr)
    {
      if (od->symtab_index != 0
          && !_oxel_elf_write_symbol_table (file, &strings, (file->flags & (EXEC_P | DYNAMIC)) == 0, info))
        return false;
      bool failed = false;
      oxel_map_over_sections (file, _oxel_elf_fill_group_section, &failed);
      if (failed)
        return false;
    }

  Elf_Internal_Shdr *sh = &od->shstrtab_header;
  sh->sh_type = SHT_STRTAB;
  sh->sh_flags = bed->strtab_flags;
  sh->sh_addr = 0;
  sh->sh_entsize = 0;
  sh->sh_link = 0;
  sh->sh_info = 0;
  sh->sh_addralign = 1;

  if ((file->flags & (EXEC_P | DYNAMIC)) != 0 || is_core (file))
    {
      // Only a copy builds its segment map here, so a link must come in with its map in place.
      if (info == nullptr && !_oxel_elf_build_segment_map (file, info, nullptr))
        return false;
      if (!layout_for<C>::load_segments (file, info) || !layout_for<C>::other_sections (file, info))
        return false;
    }
  else if (!layout_for<C>::relocatable (file))
    return false;

  if (bed->edit_program_headers != nullptr && !bed->edit_program_headers (file, info))
    return false;

  if (od->file_header.e_phnum != 0)
    {
      if (info != nullptr && !info->no_warn_rwx_segments)
        {
          const char *prefix = info->error_rwx_segments ? "error" : "warning";
          bool tls_reported = false, rwx_reported = false;
          // Each kind of problem is reported once at most, and the loop ends when both have been.
          // Segments that take no memory are passed over.
          for (unsigned i = 0; i < od->file_header.e_phnum && !(tls_reported && rwx_reported); i++)
            {
              const Elf_Internal_ProgramHeader *p = &od->program_headers[i];
              if (p->p_memsz == 0)
                continue;
              const char *message = nullptr;
              if (!tls_reported && p->p_type == PT_TLS && (p->p_flags & PF_X) != 0)
                {
                  message = "%s: %pB has a TLS segment with execute permission";
                  tls_reported = true;
                }
              else if (!rwx_reported && p->p_type == PT_LOAD
                       && (p->p_flags & (PF_R | PF_W | PF_X)) == (PF_R | PF_W | PF_X))
                {
                  message = "%s: %pB has a LOAD segment with RWX permissions";
                  rwx_reported = true;
                }
              if (message == nullptr)
                continue;
              _oxel_report_error (message, prefix, file);
            }
          // Tested after the loop, so both kinds can be reported before the link fails.
          if (info->error_rwx_segments && (tls_reported || rwx_reported))
            {
              oxel_set_error (OXEL_ERROR_BAD_OPERATION);
              return false;
            }
        }
      if (bed->s->emit_phdrs == nullptr)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
      // e_phoff is read this late because include_headers may have moved it. Only e_phnum headers
      // are written; spare slots are not.
      if (oxel_file_seek (file, (file_ptr) od->file_header.e_phoff, SEEK_SET) != 0
          || bed->s->emit_phdrs (file, od->program_headers, od->file_header.e_phnum) != 0)
        return false;
    }

  if (strings != nullptr && !layout_for<C>::place_symbol_tables (file, strings))
    return false;

  // Set only after full success. From then on _oxel_elf_assign_file_layout returns at once, so the
  // offsets can no longer change.
  file->output_started = 1;
  return true;
}

template struct layout_for<elf64_class>;
template struct layout_for<elf32_class>;
template bool assign_layout<elf64_class> (oxel *, oxel_link_info *);
template bool assign_layout<elf32_class> (oxel *, oxel_link_info *);
}

// Gives a header its offset and returns the first offset after its contents. ALIGN asks for the
// full alignment; otherwise a MAX_ALIGN_LOG2 other than 0 caps it, and 0 means none. From 0x43
// with an alignment of 16 the offset is 0x50, or 0x48 with a cap of 3. SHT_NOBITS adds no size.
file_ptr
_oxel_elf_place_section_in_file (Elf_Internal_Shdr *h, file_ptr offset, bool align, unsigned char max_align_log2)
{
  uint64_t o = (uint64_t) offset;
  uint64_t a = h->sh_addralign;
  if (a > 1)
    {
      a = lowest_set_bit (a);
      if (align)
        o = align_up (o, a);
      else if (max_align_log2 != 0)
        {
          a = std::min (a, (uint64_t) 1 << max_align_log2);
          o = align_up (o, a);
        }
    }
  h->sh_offset = o;
  if (h->section != nullptr)
    h->section->filepos = (file_ptr) o;
  if (h->sh_type == SHT_NOBITS)
    return (file_ptr) o;
  // An end past the largest file offset stays there rather than wrapping
  // round to a small one: whatever is placed after it then fails to seek.
  if (o >= past_largest_offset || h->sh_size > past_largest_offset - o)
    return (file_ptr) past_largest_offset;
  return (file_ptr) (o + h->sh_size);
}

// The entry point for copies and links. Repeated calls are harmless once the layout has succeeded,
// and a file without output state is refused before anything is touched.
bool
_oxel_elf_assign_file_layout (oxel *file, oxel_link_info *info)
{
  if (file->output_started)
    return true;
  elf_object_data *od = oxel_elf_object_data (file);
  if (od == nullptr || od->output == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (get_elf_backend_data (file)->s->elf_class == ELFCLASS64)
    return assign_layout<elf64_class> (file, info);
  return assign_layout<elf32_class> (file, info);
}

// Judges by contents: a debug file is one where each allocated section is a note or has no bytes
// in the file. A file without section headers counts as one too. other_sections uses this to leave
// out its warning about sections outside the segments.
bool
_oxel_elf_is_separate_debug_file (oxel *file)
{
  if (file == nullptr || file->vector == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF)
    return false;
  elf_object_data *od = oxel_elf_object_data (file);
  if (od == nullptr || od->section_headers == nullptr)
    return true;
  for (unsigned i = 1; i < od->section_count; i++)
    {
      const Elf_Internal_Shdr *h = od->section_headers[i];
      if (h != nullptr && (h->sh_flags & SHF_ALLOC) != 0 && h->sh_type != SHT_NOTE && h->sh_type != SHT_NOBITS)
        return false;
    }
  return true;
}

// A position-independent executable with no PT_LOAD at address 0 was linked for a fixed base, so
// its type becomes ET_EXEC. This reads the finished program headers, so it must run after they are
// laid out. It never reports failure.
bool
_oxel_elf_exec_type_for_fixed_pie (oxel *file, oxel_link_info *info)
{
  if (info == nullptr || info->output_kind != OXEL_OUTPUT_PIE)
    return true;
  elf_object_data *od = oxel_elf_object_data (file);
  for (unsigned i = 0; i < od->file_header.e_phnum; i++)
    if (od->program_headers[i].p_type == PT_LOAD && od->program_headers[i].p_vaddr == 0)
      return true;
  od->file_header.e_type = ET_EXEC;
  return true;
}

// Returns the bytes the file header and program headers will take. The first call settles the
// second part and stores it, and count_program_headers later keeps exactly that room. A 64-bit
// file with ten segments gives 64 + 10 * 56 = 624.
int
_oxel_elf_headers_size (oxel *file, oxel_link_info *info)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od != nullptr ? od->output : nullptr;
  int size = bed->s->file_header_bytes;
  if (info != nullptr && info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    return size;
  if (out == nullptr)
    return size;
  if (out->program_header_size == ~(oxel_size_type) 0)
    {
      oxel_size_type bytes = 0;
      for (elf_segment_entry *m = out->segment_map; m != nullptr; m = m->next)
        bytes += bed->s->program_header_bytes;
      // With no segment map yet, the number of program headers has to be estimated from the
      // sections and the link options.
      if (bytes == 0)
        bytes = get_program_header_size (file, info);
      out->program_header_size = bytes;
    }
  return size + (int) out->program_header_size;
}
