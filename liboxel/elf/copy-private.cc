// What only ELF knows of a file that the copier reproduces: section types
// and flags, group rings, linked-to sections, the input's own tables named by
// absolute symbols, the file header's private fields, the sh_link/sh_info of
// special sections, and the program headers, kept when nothing they cover
// changed and rebuilt from the input's otherwise. Also the printed form of
// the private headers.
#include "elf/backend.h"
#include "elf/elf-local.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace oxel_elf_local;

namespace
{
// Accepts a null file and one whose format data is not set up yet, so the entry points below can
// test both sides of a copy before they touch the ELF object data. Most copy steps answer true
// when this fails, because a non-ELF side leaves them nothing to do.
bool
is_elf (const oxel *file)
{
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF
         && file->format_data != nullptr;
}

// Octets per address unit of FILE's machine. Zero is turned into 1 because the result is used as a
// divisor as well as a factor: p_vaddr / opb gives section units, lma * opb gives header units.
uint64_t
octets (oxel *file)
{
  unsigned opb = oxel_octets_per_byte_for_machine (oxel_arch_of (file), oxel_mach_of (file));
  return opb == 0 ? 1 : opb;
}

bool
in_mbind_range (uint64_t type)
{
  return type >= PT_GNU_MBIND_LO && type <= PT_GNU_MBIND_LO + 4096;
}

// Whether section header H lies in program header P.
bool
section_in_segment (const Elf_Internal_Shdr *h, const Elf_Internal_ProgramHeader *p)
{
  bool tls = (h->sh_flags & SHF_TLS) != 0;
  bool alloc = (h->sh_flags & SHF_ALLOC) != 0;
  // Thread-local NOBITS data takes room only in PT_TLS. In a PT_LOAD or PT_GNU_RELRO it counts as
  // empty, so a .tbss of 0x20 bytes placed right at the end of a load is still inside it.
  uint64_t size = (h->sh_type == SHT_NOBITS && tls && p->p_type != PT_TLS) ? 0 : h->sh_size;
  // Thread-local sections go only into the three types tested here, and other sections never into
  // PT_TLS or PT_PHDR.
  if (tls)
    {
      if (p->p_type != PT_TLS && p->p_type != PT_GNU_RELRO && p->p_type != PT_LOAD)
        return false;
    }
  else if (p->p_type == PT_TLS || p->p_type == PT_PHDR)
    return false;
  // Sections that take no memory stay out of the segment types that describe memory. They can
  // still match others, such as PT_NOTE, by file range alone.
  if (!alloc
      && (p->p_type == PT_LOAD || p->p_type == PT_DYNAMIC || p->p_type == PT_GNU_EH_FRAME
          || p->p_type == PT_GNU_STACK || p->p_type == PT_GNU_RELRO || p->p_type == PT_GNU_SFRAME
          || in_mbind_range (p->p_type)))
    return false;
  // The distance from the segment start is compared first and then subtracted from the segment
  // size, so no sum can wrap. With p_offset 0x1000 and p_filesz 0x200, a section at 0x1180 may
  // have 0x80 bytes but not 0x81; an empty one at 0x1200 still fits.
  if (h->sh_type != SHT_NOBITS)
    {
      if (h->sh_offset < p->p_offset || h->sh_offset - p->p_offset > p->p_filesz
          || size > p->p_filesz - (h->sh_offset - p->p_offset))
        return false;
    }
  // The same test in memory, against p_memsz. Both tests must pass for an allocated section with
  // file contents; NOBITS sections are judged by address only.
  if (alloc)
    {
      if (h->sh_addr < p->p_vaddr || h->sh_addr - p->p_vaddr > p->p_memsz
          || size > p->p_memsz - (h->sh_addr - p->p_vaddr))
        return false;
    }
  // An empty section on the edge of a PT_DYNAMIC or PT_NOTE would pass the range tests although it
  // may just as well belong to the neighbour, so it has to lie strictly inside.
  if ((p->p_type == PT_DYNAMIC || p->p_type == PT_NOTE) && h->sh_size == 0 && p->p_memsz != 0)
    {
      bool inside = true;
      if (h->sh_type != SHT_NOBITS)
        inside = h->sh_offset > p->p_offset && h->sh_offset < p->p_offset + p->p_filesz;
      if (inside && alloc)
        inside = h->sh_addr > p->p_vaddr && h->sh_addr < p->p_vaddr + p->p_memsz;
      if (!inside)
        return false;
    }
  return true;
}

// The entry comes zeroed from FILE's arena. Every "given" flag and nsections therefore start at 0,
// and the functions below simply return on failure without releasing the entries made so far.
elf_segment_entry *
new_entry (oxel *file, size_t count)
{
  return static_cast<elf_segment_entry *> (oxel_arena_zalloc (file, elf_segment_entry_bytes (count)));
}

bool
includes_file_header (const Elf_Internal_FileHeader *fh, const Elf_Internal_ProgramHeader *p)
{
  return p->p_offset == 0 && p->p_filesz >= fh->e_ehsize;
}

// The whole table must lie in the segment's file range. With e_phoff 64 and 10 headers of 56 bytes
// it ends at 624, so a segment at offset 0 needs p_filesz of at least 624. The cast makes the
// product 64 bits wide.
bool
includes_phdrs (const Elf_Internal_FileHeader *fh, const Elf_Internal_ProgramHeader *p)
{
  uint64_t end = fh->e_phoff + (uint64_t) fh->e_phnum * fh->e_phentsize;
  return p->p_offset <= fh->e_phoff && p->p_offset + p->p_filesz >= end;
}

// The input's section headers with library sections, in index order.
template <typename F>
void
for_each_input_section (oxel *in, F &&f)
{
  elf_object_data *id = oxel_elf_object_data (in);
  // Index 0 is the reserved null header. Headers without a library section are passed over too, so
  // F may use both of its arguments unchecked.
  for (unsigned i = 1; i < id->section_count && id->section_headers != nullptr; i++)
    {
      Elf_Internal_Shdr *h = id->section_headers[i];
      if (h != nullptr && h->section != nullptr)
        f (h->section, h);
    }
}

// Whether any program header of the input has a physical address.
bool
uses_physical_addresses (const elf_object_data *id)
{
  // One non-zero field is enough. If all are zero the input is taken to give no physical
  // addresses: entries then start with paddr_given 0, and the rewrite compares virtual addresses
  // instead.
  for (unsigned i = 0; i < id->file_header.e_phnum; i++)
    if (id->program_headers[i].p_paddr != 0)
      return true;
  return false;
}

// A new map entry for COUNT sections with the type, flags and physical
// address of the input's header P.
elf_segment_entry *
entry_for_header (oxel *out, const Elf_Internal_ProgramHeader *p, unsigned count, bool use_paddr)
{
  elf_segment_entry *m = new_entry (out, count);
  if (m == nullptr)
    return nullptr;
  m->p_type = p->p_type;
  m->p_flags = p->p_flags;
  m->flags_given = 1;
  // The address is stored even when it is not to be used as given, because map_segment and
  // fill_entries read it back as the base of the entry.
  m->p_paddr = p->p_paddr;
  m->paddr_given = use_paddr;
  return m;
}

// Makes one map entry for each input header, in the same order. It relies on the caller having
// found that the output sections match the input's, since addresses and sizes are taken over from
// the input without being checked against a new layout.
bool
copy_program_headers (oxel *in, oxel *out)
{
  elf_object_data *id = oxel_elf_object_data (in);
  const Elf_Internal_FileHeader *fh = &id->file_header;
  const elf_backend_data *bed = get_elf_backend_data (in);
  unsigned opb = (unsigned) octets (out);

  bool use_paddr = uses_physical_addresses (id);

  // The input's alignments are dropped only if every PT_LOAD already has the backend's load
  // alignment and an address congruent to its offset modulo the largest page size. For vaddr
  // 0x401000, offset 0x1000 and page 0x1000 the difference 0x400000 leaves no remainder. A single
  // load that fails keeps the input's alignment for all headers.
  bool recompute_align = false;
  if (bed->load_align != 0 && bed->max_page_size != bed->min_page_size && bed->max_page_size != 0)
    {
      recompute_align = true;
      for (unsigned i = 0; i < fh->e_phnum; i++)
        {
          const Elf_Internal_ProgramHeader *p = &id->program_headers[i];
          if (p->p_type == PT_LOAD
              && (p->p_align != bed->load_align || (p->p_vaddr - p->p_offset) % bed->max_page_size != 0))
            recompute_align = false;
        }
    }

  // TAIL points at the link to fill next, so entries are appended without a special case for the
  // first and keep the order of the input's headers.
  elf_segment_entry *map = nullptr, **tail = &map;
  bool phdrs_taken = false;
  for (unsigned i = 0; i < fh->e_phnum; i++)
    {
      const Elf_Internal_ProgramHeader *p = &id->program_headers[i];
      unsigned count = 0;
      // The sections are walked twice: once to size the entry, once to fill it. Both passes must
      // apply the same test, or the second would write past the room the first one counted.
      for_each_input_section (in, [&] (asection *s, Elf_Internal_Shdr *h) {
        if (s->output_section != nullptr && section_in_segment (h, p))
          count++;
      });
      elf_segment_entry *m = entry_for_header (out, p, count, use_paddr);
      if (m == nullptr)
        return false;
      // Without align_given the alignment is left open for the layout to choose. The stack header
      // has no sections to derive one from, so its value is always kept.
      if (!recompute_align || p->p_type == PT_GNU_STACK)
        {
          m->p_align = p->p_align;
          m->align_given = 1;
        }
      // The members do not determine the memory size of these two: a stack header has no contents,
      // and a relro range may end past its last section. The input's size is therefore fixed in
      // the entry.
      if (p->p_type == PT_GNU_RELRO || p->p_type == PT_GNU_STACK)
        {
          m->mem_size = p->p_memsz;
          m->size_given = 1;
        }
      m->has_file_header = includes_file_header (fh, p);
      // Only the first PT_LOAD that covers the program headers is marked as holding them; a
      // segment of another type, such as PT_PHDR, may be marked as well.
      if ((p->p_type != PT_LOAD || !phdrs_taken) && includes_phdrs (fh, p))
        {
          m->has_phdrs = 1;
          if (p->p_type == PT_LOAD)
            phdrs_taken = true;
        }

      asection *lowest = nullptr;
      unsigned k = 0;
      for_each_input_section (in, [&] (asection *s, Elf_Internal_Shdr *h) {
        if (s->output_section == nullptr || !section_in_segment (h, p))
          return;
        asection *o = s->output_section;
        m->sections[k++] = o;
        if ((h->sh_flags & SHF_ALLOC) != 0)
          {
            if (lowest == nullptr || o->lma < lowest->lma)
              lowest = o;
            // The place of the section within the segment: by file offset if it is loaded from the
            // file, by address if it only takes memory.
            uint64_t in_segment = (s->flags & LOAD) != 0 ? h->sh_offset - p->p_offset : h->sh_addr - p->p_vaddr;
            // A load address that does not match the section's place in the segment shows that
            // p_paddr does not describe it. With p_paddr 0x1000 and a section 0x200 into the
            // segment, lma 0x1200 agrees and lma 0x5200 does not. One disagreement is enough to
            // stop the entry from using p_paddr.
            if (o->lma * opb - p->p_paddr != in_segment)
              m->paddr_given = 0;
          }
      });
      m->nsections = k;
      // Without sections nothing else carries the segment's address, so the offset holds the whole
      // virtual address in section units.
      if (k == 0)
        m->addr_offset = p->p_vaddr / opb;
      else if (m->paddr_given && lowest != nullptr)
        {
          // The offset is the distance from the end of the headers to the lowest section. With
          // p_paddr 0x400000, a 64-byte file header, 10 program headers of 56 bytes and the lowest
          // lma at 0x4002e0, it is 0x400270 - 0x4002e0, that is -0x70 in unsigned arithmetic.
          uint64_t header_bytes = (m->has_file_header ? fh->e_ehsize : 0)
                                  + (m->has_phdrs ? (uint64_t) fh->e_phnum * fh->e_phentsize : 0);
          m->addr_offset = (p->p_paddr + header_bytes) / opb - lowest->lma;
        }
      *tail = m;
      tail = &m->next;
    }
  // The map is handed over only when complete; a failed allocation above leaves the output without
  // one.
  oxel_elf_object_data (out)->output->segment_map = map;
  return true;
}

// A rebuilding of the program headers from the input's: the working copy of
// the headers, the segment map being made and what the entries share.
struct header_rewrite
{
  oxel *in;
  oxel *out;
  // Page size for two decisions: the cap on a load's alignment in make_entry and the gap test in
  // fill_entries. A value of 0 or 1 turns both off.
  uint64_t page;
  elf_object_data *id;
  const Elf_Internal_FileHeader *fh;
  // The backend writes p_paddr as zero, so load addresses alone cannot show where a section
  // belongs, and map_segment also tries the virtual ones.
  bool paddr_zero;
  unsigned opb;
  // The input's header count. It also gives the size assumed for the program header table while
  // the segments are placed; make_room_for_headers corrects for entries added beyond it.
  unsigned phnum;
  bool use_paddr = false;
  Elf_Internal_ProgramHeader *phdrs = nullptr;
  elf_segment_entry *map = nullptr;
  // Points into this object until the first entry is appended, so a header_rewrite must not be
  // moved once it is built.
  elf_segment_entry **tail = &map;
  elf_segment_entry *phdr_holder = nullptr;    // the entry that holds the program headers
  bool phdrs_taken = false;
  unsigned entries = 0;
  // Scratch list that gather_members refills for each header and fill_entries compacts in place.
  // It is heap memory, released with the object on every return path.
  std::unique_ptr<asection *, decltype (&free)> members { nullptr, &free };

  // One input header being mapped: its members and the room they have.
  struct segment
  {
    Elf_Internal_ProgramHeader *p;
    unsigned n = 0;             // members
    // Start and length of the range members are tested against, in octets. The base is physical or
    // virtual according to use_paddr, and the section addresses compared with it have to be of the
    // same kind.
    uint64_t base = 0;
    uint64_t span = 0;
    bool demand_paged = false;
    bool has_fh = false;
    bool has_ph = false;
    // Bytes at the start of the segment taken by the file header and the program headers, in front
    // of the first section.
    uint64_t header_bytes = 0;
  };

  // The initialisers depend on the declaration order of the fields: fh is taken from id, and phnum
  // from fh.
  header_rewrite (oxel *i, oxel *o, uint64_t pg)
    : in (i), out (o), page (pg), id (oxel_elf_object_data (i)), fh (&id->file_header),
      paddr_zero (elf_has_feature (get_elf_backend_data (i), ELF_FEATURE_PADDR_WRITTEN_ZERO)),
      opb ((unsigned) octets (o)), phnum (fh->e_phnum)
  {
  }

  // The larger of the two sizes, so that a header with file contents but no memory size still has
  // a range in which members can be found.
  static uint64_t
  extent (const Elf_Internal_ProgramHeader *p)
  {
    return p->p_filesz > p->p_memsz ? p->p_filesz : p->p_memsz;
  }

  // Output sections start unmarked and without impossible alignments;
  // whether the input's physical addresses are used.
  void
  prepare_sections ()
  {
    for_each_input_section (in, [&] (asection *s, Elf_Internal_Shdr *) {
      // The code below shifts a 64-bit 1 by align_log2 and rounds addresses with the result, so
      // values from 63 up are reset to byte alignment first.
      if (s->output_section != nullptr && s->output_section->align_log2 >= 63)
        s->output_section->align_log2 = 0;
    });
    // The marks are left over from the comparison in _oxel_elf_copy_segment_layout, where they
    // have another meaning. If they stayed set, gather_members would take these sections as
    // already placed in a load and leave them out.
    for (asection *o = out->sections; o != nullptr; o = o->next)
      o->segment_mark = 0;
    use_paddr = uses_physical_addresses (id);
  }

  // Work on a copy; the input's own headers stay as read.
  bool
  copy_headers ()
  {
    phdrs = static_cast<Elf_Internal_ProgramHeader *> (
      oxel_arena_alloc (out, (oxel_size_type) (phnum + 1) * sizeof (Elf_Internal_ProgramHeader)));
    if (phdrs == nullptr)
      return false;
    memcpy (phdrs, id->program_headers, phnum * sizeof (Elf_Internal_ProgramHeader));
    for (unsigned i = 0; i < phnum; i++)
      {
        Elf_Internal_ProgramHeader *p = &phdrs[i];
        // This header describes a file range but no address. Members are found by address, so it
        // borrows one from the section that holds the name; with p_filesz as its extent the
        // section then falls into its range when virtual addresses are compared.
        if (p->p_type == PT_INTERP && p->p_vaddr == 0 && p->p_paddr == 0 && p->p_memsz == 0 && p->p_filesz != 0)
          {
            // The interpreter name is the first section with contents in the
            // segment's file range.
            bool found = false;
            for_each_input_section (in, [&] (asection *s, Elf_Internal_Shdr *h) {
              if (!found && (s->flags & CONTENTS) != 0 && h->sh_offset >= p->p_offset
                  && h->sh_offset - p->p_offset <= p->p_filesz
                  && h->sh_size <= p->p_filesz - (h->sh_offset - p->p_offset))
                {
                  p->p_vaddr = s->vma * opb;
                  found = true;
                }
            });
          }
        // PT_NULL headers are skipped when the entries are made, so the rebuilt map has no
        // PT_GNU_RELRO entry taken from the input.
        if (p->p_type == PT_GNU_RELRO)
          p->p_type = PT_NULL;
      }
    return true;
  }

  // Overlapping loads become one. A merged header covers more than either
  // did, so pairs already found apart are looked at again after each merge.
  bool
  merge_one_pair ()
  {
    // Merges at most one pair and reports whether it did; the caller repeats it until nothing
    // changes. That ends because each merge turns one PT_LOAD into PT_NULL.
    for (unsigned i = 0; i < phnum; i++)
      {
        Elf_Internal_ProgramHeader *a = &phdrs[i];
        if (a->p_type != PT_LOAD)
          continue;
        for (unsigned j = i + 1; j < phnum; j++)
          {
            Elf_Internal_ProgramHeader *b = &phdrs[j];
            if (b->p_type != PT_LOAD)
              continue;
            uint64_t a_end = a->p_vaddr + extent (a), b_end = b->p_vaddr + extent (b);
            // The ranges are half open, so loads that only touch stay apart. Loads at 0x1000 to
            // 0x2000 and 0x1800 to 0x2800 overlap and become one at 0x1000 with a memory size of
            // 0x1800; had the second begun at 0x2000, both would remain.
            if (a->p_vaddr < b_end && b->p_vaddr < a_end)
              {
                // The load with the lower start survives, so its p_vaddr and p_offset stay valid
                // and only its sizes grow.
                Elf_Internal_ProgramHeader *keep = a->p_vaddr <= b->p_vaddr ? a : b;
                Elf_Internal_ProgramHeader *gone = keep == a ? b : a;
                uint64_t end = a_end > b_end ? a_end : b_end;
                keep->p_memsz = end - keep->p_vaddr;
                // The file size is extended separately, by file offsets, and only if the absorbed
                // load reaches further into the file.
                if (gone->p_offset + gone->p_filesz > keep->p_offset + keep->p_filesz)
                  keep->p_filesz = gone->p_offset + gone->p_filesz - keep->p_offset;
                gone->p_type = PT_NULL;
                return true;
              }
          }
      }
    return false;
  }

  // Room for the members of any one segment.
  bool
  allocate_members ()
  {
    // One segment may hold every section, and gather_members adds each input section at most once,
    // so the total is enough for any header. The extra slot keeps the request above zero bytes for
    // an input without sections.
    unsigned section_total = 0;
    for_each_input_section (in, [&] (asection *, Elf_Internal_Shdr *) { section_total++; });
    members.reset (static_cast<asection **> (oxel_heap_alloc ((section_total + 1) * sizeof (asection *))));
    return members != nullptr;
  }

  // The input sections that belong to the segment.
  void
  gather_members (segment &g)
  {
    // Collects the members in section index order, using the library's addresses and flags where
    // section_in_segment uses the raw headers. The list holds input sections; two of them may
    // share one output section.
    Elf_Internal_ProgramHeader *p = g.p;
    asection **list = members.get ();
    for_each_input_section (in, [&] (asection *s, Elf_Internal_Shdr *h) {
      if (s->output_section == nullptr || p->p_type == PT_GNU_STACK)
        return;
      bool tls = (s->flags & THREAD_LOCAL) != 0;
      // PT_TLS takes only thread-local sections, and a thread-local section goes nowhere else but
      // into a PT_LOAD.
      if (p->p_type == PT_TLS ? !tls : (tls && p->p_type != PT_LOAD))
        return;
      bool belongs = false;
      if ((s->flags & ALLOC) != 0)
        {
          // The same kind of address as the base chosen in map_segment, scaled from section units
          // to octets. The test is written without a sum, so a section near the top of the address
          // space cannot wrap into the range.
          uint64_t start = (use_paddr ? s->lma : s->vma) * opb;
          uint64_t size = (tls && (s->flags & LOAD) == 0 && p->p_type != PT_TLS) ? 0 : s->size;
          belongs = start >= g.base && start - g.base <= g.span && size <= g.span - (start - g.base);
        }
      else if (h->sh_type == SHT_NOTE && p->p_type == PT_NOTE)
        belongs = h->sh_offset >= p->p_offset && h->sh_offset + h->sh_size <= p->p_offset + p->p_filesz;
      if (!belongs)
        return;
      // An empty section that happens to sit at the start of the dynamic segment is not part of
      // it; only .dynamic itself may be empty there.
      if (p->p_type == PT_DYNAMIC && s->size == 0 && s->vma * opb == p->p_vaddr && strcmp (s->name, ".dynamic") != 0)
        return;
      // An output section belongs to at most one load, and the mark is set when it is placed.
      // Other segment types ignore the mark, because a note or TLS segment normally lies over
      // sections that are also in a load.
      if (p->p_type == PT_LOAD && s->output_section->segment_mark)
        return;
      list[g.n++] = s;
    });
  }

  // A new entry for the segment with room for COUNT sections, appended to
  // the map.
  elf_segment_entry *
  make_entry (const segment &g, unsigned count)
  {
    Elf_Internal_ProgramHeader *p = g.p;
    elf_segment_entry *m = entry_for_header (out, p, count, use_paddr);
    if (m == nullptr)
      return nullptr;
    // For demand-paged input the alignment is capped at the page size: with page 0x1000 a p_align
    // of 0x200000 becomes 0x1000, while one of 0x100 stays. In the other cases align_given remains
    // 0.
    if (p->p_type == PT_LOAD && g.demand_paged && page > 1 && p->p_align > 1)
      {
        m->p_align = page < p->p_align ? page : p->p_align;
        m->align_given = 1;
      }
    m->has_file_header = g.has_fh;
    m->has_phdrs = g.has_ph;
    *tail = m;
    tail = &m->next;
    // Counts all entries, including those added by splitting, for the comparison with phnum in
    // make_room_for_headers.
    entries++;
    return m;
  }

  // Whether member S's output section lies in [BASE, BASE + span) at
  // ADDRESS; an empty segment holds only empty sections at its start.
  static bool
  lies_in (const segment &g, asection *s, uint64_t address, uint64_t base)
  {
    asection *o = s->output_section;
    bool tls = (s->flags & THREAD_LOCAL) != 0;
    // The size is that of the output section, which may have changed from the input's.
    // Thread-local data without contents again counts as empty outside PT_TLS.
    uint64_t size = (tls && (s->flags & LOAD) == 0 && g.p->p_type != PT_TLS) ? 0 : o->size;
    // An empty section right at the end passes as well: with base 0x1000 and span 0x100, address
    // 0x1100 is accepted for size 0 and refused for size 1.
    return address >= base && address - base <= g.span && size <= g.span - (address - base);
  }

  // Whether ADDRESS is in the range of an entry starting at BASE; an
  // entry always holds its own start, so that a member that begins one
  // is taken even when the segment is empty.
  static bool
  starts_in (const segment &g, uint64_t address, uint64_t base)
  {
    // Only the start is tested. A section that now reaches past the input's segment end is still
    // taken, because the entry's size follows its sections here.
    return address >= base && (address - base < g.span || address == base);
  }

  // In a core file only a note is placed in a note segment whatever its
  // addresses.
  bool
  core_note (const segment &g, asection *s) const
  {
    elf_section_data *d = oxel_elf_section_data (s);
    return in->format == OXEL_KIND_CORE && g.p->p_type == PT_NOTE && d != nullptr && d->this_hdr.sh_type == SHT_NOTE;
  }

  // Page number rounded up: with pages of 0x1000, address 0x1000 gives 1, and 0x1001 and 0x2000
  // both give 2. The page must not be 0; fill_entries tests for that before it calls.
  uint64_t
  page_of (uint64_t address) const
  {
    return address / page + (address % page != 0);
  }

  // Rounds over the members left: a member joins the entry when it lies
  // in the entry's range and follows the previous one without
  // overlapping it or leaving a page boundary between them; the others
  // wait for the next entry, which starts at the first of them.
  bool
  fill_entries (const segment &g, elf_segment_entry *m)
  {
    Elf_Internal_ProgramHeader *p = g.p;
    asection **list = members.get ();
    unsigned left = g.n;
    while (left != 0)
      {
        asection *previous = nullptr;
        unsigned kept = 0;
        for (unsigned k = 0; k < left; k++)
          {
            asection *s = list[k];
            asection *o = s->output_section;
            uint64_t lma = o->lma * opb;
            bool take = starts_in (g, lma, m->p_paddr);
            // The first member has to sit exactly where the headers end, rounded up to its
            // alignment. With p_paddr 0x400000, 0x270 bytes of headers and an alignment of 32 that
            // is 0x400280. With any other address the entry cannot describe the layout.
            if (take && previous == nullptr)
              {
                uint64_t a = (uint64_t) 1 << o->align_log2;
                uint64_t start = m->p_paddr + (m->has_file_header ? fh->e_ehsize : 0)
                                 + (m->has_phdrs ? (uint64_t) phnum * fh->e_phentsize : 0);
                if (lma != ((start + a - 1) & ~(a - 1)))
                  {
                    oxel_set_error (OXEL_ERROR_UNSUPPORTED_FILE);
                    // The entries made so far are still attached to the output, although the
                    // rebuilding fails.
                    oxel_elf_object_data (out)->output->segment_map = map;
                    return false;
                  }
              }
            else if (take)
              {
                // A new page may not begin in the gap. With pages of 0x1000 and a previous end of
                // 0x1800, a section at 0x1900 or 0x2000 has the same rounded-up page and joins;
                // one at 0x2100 has the next and waits for another entry.
                uint64_t prev_end = previous->lma * opb + previous->size;
                take = lma >= prev_end && (page <= 1 || page_of (lma) <= page_of (prev_end));
              }
            if (!take)
              {
                // Members that wait are moved to the front of the same list. KEPT never passes K,
                // so nothing is overwritten before it has been read.
                list[kept++] = s;
                continue;
              }
            // This cannot overflow: each entry is made with room for all the members that are left
            // when its round begins.
            m->sections[m->nsections++] = o;
            if (p->p_type == PT_LOAD)
              o->segment_mark = 1;
            previous = o;
          }
        // Every round must place at least one member; otherwise the outer loop would never end.
        if (previous == nullptr)
          {
            // Nothing fitted: the members cannot be laid out as they are.
            oxel_set_error (OXEL_ERROR_UNSUPPORTED_FILE);
            oxel_elf_object_data (out)->output->segment_map = map;
            return false;
          }
        left = kept;
        if (left == 0)
          break;
        // Only the first entry of a segment holds the headers. A later one begins at the load
        // address of the first member left, which starts_in accepts even when the span is 0.
        m = make_entry (g, left);
        if (m == nullptr)
          return false;
        m->has_file_header = 0;
        m->has_phdrs = 0;
        m->p_paddr = list[0]->output_section->lma * opb;
        m->paddr_given = use_paddr;
      }
    return true;
  }

  // The entries of one input header: its sections as the input placed
  // them when they all lie where it said, else split over entries.
  bool
  map_segment (Elf_Internal_ProgramHeader *p)
  {
    segment g { p };
    g.base = use_paddr ? p->p_paddr : p->p_vaddr;
    g.span = extent (p);
    gather_members (g);
    asection **list = members.get ();
    unsigned n = g.n;

    g.demand_paged = (in->flags & D_PAGED) != 0;
    g.has_fh = includes_file_header (fh, p);
    // The program headers belong to the first load that covers them.
    g.has_ph = (p->p_type != PT_LOAD || !phdrs_taken) && includes_phdrs (fh, p);
    // Set before the members are placed, so later loads no longer claim the headers even if they
    // cover them too.
    if (g.has_ph && p->p_type == PT_LOAD)
      phdrs_taken = true;
    g.header_bytes = (g.has_fh ? fh->e_ehsize : 0) + (g.has_ph ? (uint64_t) phnum * fh->e_phentsize : 0);

    // A header without members keeps an entry of its own, placed by its virtual address. The
    // warning is for loads that have file bytes or no size at all; a load that only reserves
    // memory passes silently.
    if (n == 0)
      {
        if (p->p_type == PT_LOAD && !g.has_ph && (p->p_filesz > 0 || p->p_memsz == 0))
          _oxel_report_error ("%pB: warning: empty loadable segment detected at vaddr=%#lx, is this intentional?", in,
                              (unsigned long) p->p_vaddr);
        elf_segment_entry *m = make_entry (g, 0);
        if (m == nullptr)
          return false;
        m->addr_offset = p->p_vaddr / opb;
        return true;
      }

    elf_segment_entry *m = make_entry (g, n);
    if (m == nullptr)
      return false;
    asection *first_out = list[0]->output_section;
    // The input gave no physical addresses, so the entry's base is still 0. If the first section
    // lies right behind the headers at its own alignment, the virtual address can serve as the
    // base: p_vaddr 0x8004 without headers and with alignment 8 expects the section at 0x8008.
    if (!use_paddr && p->p_vaddr != 0 && !paddr_zero && first_out->lma != 0)
      {
        uint64_t a = (uint64_t) 1 << first_out->align_log2;
        uint64_t expect = (p->p_vaddr + g.header_bytes + a - 1) & ~(a - 1);
        if (first_out->vma * opb == expect)
          m->p_paddr = p->p_vaddr;
      }

    // Sections whose load address lies in the segment are placed as the
    // input had them.
    unsigned placed = 0;
    asection *lowest = nullptr;
    uint64_t seg_base = m->p_paddr;
    for (unsigned k = 0; k < n; k++)
      {
        asection *o = list[k]->output_section;
        // SEG_BASE was read after the correction above, so load addresses are compared with the
        // address the entry really has.
        bool inside = lies_in (g, list[k], o->lma * opb, seg_base) || core_note (g, list[k]);
        if (!inside && paddr_zero)
          inside = lies_in (g, list[k], o->vma * opb, p->p_vaddr);
        if (inside)
          {
            placed++;
            if (lowest == nullptr || o->lma < lowest->lma)
              lowest = o;
          }
      }

    // Every member lies where the input put it, so the entry takes them all and keeps the input's
    // address. LOWEST is set here, as N is not 0. If physical addresses are absent or written as
    // zero, the placement is worked out anew below.
    if (placed == n && use_paddr && !paddr_zero)
      {
        for (unsigned k = 0; k < n; k++)
          {
            m->sections[k] = list[k]->output_section;
            if (p->p_type == PT_LOAD)
              m->sections[k]->segment_mark = 1;
          }
        m->nsections = n;
        m->addr_offset = (p->p_paddr + g.header_bytes) / opb - lowest->lma;
        return true;
      }

    // Work backwards from a section to the segment start: subtract the headers that precede it,
    // then round down. For lma 0x400280, 0x270 bytes of headers and alignment 32 this gives
    // 0x400010 and then 0x400000; fill_entries rounds up from there and arrives at 0x400280 again.
    asection *base_section = lowest != nullptr ? lowest : first_out;
    uint64_t paddr = base_section->lma * opb;
    if (g.has_ph)
      {
        paddr -= (uint64_t) phnum * fh->e_phentsize;
        phdr_holder = m;
      }
    if (g.has_fh)
      paddr -= fh->e_ehsize;
    uint64_t align = (uint64_t) 1 << base_section->align_log2;
    // A segment aligned less strictly than its section limits the rounding, so the start is not
    // pulled down further than the segment's own alignment asks.
    if (p->p_align != 0 && p->p_align < align)
      align = p->p_align;
    paddr &= ~(align - 1);
    m->p_paddr = paddr;
    return fill_entries (g, m);
  }

  // More entries than input headers move the headers' segment down, and
  // the PT_PHDR with it.
  void
  make_room_for_headers ()
  {
    // This has to run after all segments are mapped, when the number of entries is final. With 12
    // entries for 10 input headers of 56 bytes the holder starts 112 bytes lower, so the larger
    // table fits in front of the first section.
    if (phdr_holder == nullptr || entries <= phnum)
      return;
    phdr_holder->p_paddr -= (uint64_t) (entries - phnum) * fh->e_phentsize;
    for (elf_segment_entry *m = map; m != nullptr; m = m->next)
      if (m->p_type == PT_PHDR)
        {
          // PT_PHDR describes the table itself, which follows the file header if the holder has
          // one.
          m->p_paddr = phdr_holder->p_paddr + (phdr_holder->has_file_header ? fh->e_ehsize : 0);
          break;
        }
  }
};

// The steps depend on each other: alignments and marks are cleaned before any member is looked at,
// loads are merged before sections are assigned to them, and the member list must exist before the
// first map_segment.
bool
rewrite_program_headers (oxel *in, oxel *out, uint64_t page)
{
  header_rewrite rewrite (in, out, page);
  rewrite.prepare_sections ();
  // A working copy of the headers, overlapping loads merged.
  if (!rewrite.copy_headers ())
    return false;
  while (rewrite.merge_one_pair ())
    ;
  // Each header's entries in turn.
  if (!rewrite.allocate_members ())
    return false;
  // Skips the headers that were merged away or dropped in the working copy, along with those that
  // were PT_NULL in the input.
  for (unsigned i = 0; i < rewrite.phnum; i++)
    if (rewrite.phdrs[i].p_type != PT_NULL && !rewrite.map_segment (&rewrite.phdrs[i]))
      return false;
  rewrite.make_room_for_headers ();
  oxel_elf_object_data (out)->output->segment_map = rewrite.map;
  return true;
}

struct dtag_name
{
  int64_t tag;
  const char *name;
};

// Tags missing from this table, such as 31 and 34, are offered to the backend in the dump and
// printed as a number if it has no name either.
constexpr dtag_name dtag_names[] = {
  {1, "NEEDED"}, {2, "PLTRELSZ"}, {3, "PLTGOT"}, {4, "HASH"}, {5, "STRTAB"}, {6, "SYMTAB"}, {7, "RELA"},
  {8, "RELASZ"}, {9, "RELAENT"}, {10, "STRSZ"}, {11, "SYMENT"}, {12, "INIT"}, {13, "FINI"}, {14, "SONAME"},
  {15, "RPATH"}, {16, "SYMBOLIC"}, {17, "REL"}, {18, "RELSZ"}, {19, "RELENT"}, {20, "PLTREL"}, {21, "DEBUG"},
  {22, "TEXTREL"}, {23, "JMPREL"}, {24, "BIND_NOW"}, {25, "INIT_ARRAY"}, {26, "FINI_ARRAY"},
  {27, "INIT_ARRAYSZ"}, {28, "FINI_ARRAYSZ"}, {29, "RUNPATH"}, {30, "FLAGS"}, {32, "PREINIT_ARRAY"},
  {33, "PREINIT_ARRAYSZ"}, {35, "RELRSZ"}, {36, "RELR"}, {37, "RELRENT"},
  {0x6ffffdf8, "CHECKSUM"}, {0x6ffffdf9, "PLTPADSZ"}, {0x6ffffdfa, "MOVEENT"}, {0x6ffffdfb, "MOVESZ"},
  {0x6ffffdfc, "FEATURE"}, {0x6ffffdfd, "POSFLAG_1"}, {0x6ffffdfe, "SYMINSZ"}, {0x6ffffdff, "SYMINENT"},
  {0x6ffffef5, "GNU_HASH"}, {0x6ffffefa, "CONFIG"}, {0x6ffffefb, "DEPAUDIT"}, {0x6ffffefc, "AUDIT"},
  {0x6ffffefd, "PLTPAD"}, {0x6ffffefe, "MOVETAB"}, {0x6ffffeff, "SYMINFO"}, {0x6ffffff0, "VERSYM"},
  {0x6ffffff9, "RELACOUNT"}, {0x6ffffffa, "RELCOUNT"}, {0x6ffffffb, "FLAGS_1"}, {0x6ffffffc, "VERDEF"},
  {0x6ffffffd, "VERDEFNUM"}, {0x6ffffffe, "VERNEED"}, {0x6fffffff, "VERNEEDNUM"}, {0x7ffffffd, "AUXILIARY"},
  {0x7ffffffe, "USED"}, {0x7fffffff, "FILTER"},
};

// Tags whose value is an offset into the linked string table. The dump prints the string for these
// and the bare value for the rest.
bool
tag_names_string (int64_t tag)
{
  switch (tag)
    {
    case DT_NEEDED:
    case DT_SONAME:
    case DT_RPATH:
    case 29:                    // RUNPATH
    case 0x6ffffefa:            // CONFIG
    case 0x6ffffefb:            // DEPAUDIT
    case 0x6ffffefc:            // AUDIT
    case 0x7ffffffd:            // AUXILIARY
    case 0x7fffffff:            // FILTER
      return true;
    default:
      return false;
    }
}
}

bool
_oxel_elf_inherit_section_fields (oxel *input, asection *isec, oxel *output, asection *osec, oxel_link_info *info)
{
  if (!is_elf (input) || !is_elf (output))
    return true;
  // INFO is null when a plain copy calls this, so a copy is treated like a relocatable link.
  bool final_link = info != nullptr && info->output_kind != OXEL_OUTPUT_RELOCATABLE;
  elf_section_data *od = oxel_elf_section_data (osec);
  elf_section_data *id = oxel_elf_section_data (isec);
  // Missing section data is reported but does not make the copy fail.
  if (od == nullptr || id == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return true;
    }
  Elf_Internal_Shdr *oh = &od->this_hdr;
  const Elf_Internal_Shdr *ih = &id->this_hdr;
  // These general types give way to the input's type below. If the section flags differ too much
  // for that, SHT_NULL stays and the type is open again; a more specific type already set in the
  // output is kept.
  if (oh->sh_type == SHT_PROGBITS || oh->sh_type == SHT_NOTE || oh->sh_type == SHT_NOBITS)
    oh->sh_type = SHT_NULL;
  // An output never takes NEVER_LOAD from its inputs (the linker's CTF
  // sections carry it), so that flag alone does not keep the type back.
  flagword differ = (isec->flags ^ osec->flags) & ~NEVER_LOAD;
  // The flags must agree before the type is taken over. A final link also tolerates a difference
  // in RELOC and the link-once bits, as these concern input to the linker rather than the
  // contents.
  if (oh->sh_type == SHT_NULL
      && (differ == 0 || (final_link && (differ & ~(RELOC | LINK_ONCE | LINK_DUPLICATES)) == 0)))
    oh->sh_type = ih->sh_type;

  // This is an assignment: only the bits reserved for the system and the processor survive, so
  // 0x10000006 becomes 0x10000000. The steps below add single flags back, so they have to come
  // after it.
  oh->sh_flags = ih->sh_flags & 0xfff00000;
  if ((oxel_elf_object_data (input)->flag_word & ELF_OBJECT_USES_MBIND) != 0 && (ih->sh_flags & SHF_GNU_MBIND) != 0)
    oh->sh_info = ih->sh_info;

  // Membership in a group the linker made itself is not passed on. Otherwise the ring pointer is
  // copied as it is and still leads through the input's sections.
  bool group_linker_created = id->group_section != nullptr && (id->group_section->flags & LINKER_CREATED) != 0;
  if (!group_linker_created)
    {
      if ((ih->sh_flags & SHF_GROUP) != 0)
        oh->sh_flags |= SHF_GROUP;
      od->next_in_group = id->next_in_group;
      od->group_name = id->group_name;
    }
  // The flag may stay only while the compressed bytes are passed through; after a final link or
  // with decompression asked for, it would describe contents that are no longer compressed.
  if (!final_link && (input->flags & OXEL_DECOMPRESS) == 0)
    oh->sh_flags |= ih->sh_flags & SHF_COMPRESSED;
  if ((ih->sh_flags & SHF_LINK_ORDER) != 0)
    {
      oh->sh_flags |= SHF_LINK_ORDER;
      od->linked_to = id->linked_to;
    }
  od->use_rela = id->use_rela;
  return true;
}

bool
_oxel_elf_copy_section_fields (oxel *input, asection *isec, oxel *output, asection *osec)
{
  if (!is_elf (input) || !is_elf (output))
    return true;
  elf_section_data *od = oxel_elf_section_data (osec);
  elf_section_data *id = oxel_elf_section_data (isec);
  if (od == nullptr || id == nullptr)
    return true;
  od->this_hdr.sh_entsize = id->this_hdr.sh_entsize;
  // In these types sh_info is a count or a symbol index, not a section number, so it can be copied
  // without translation.
  uint32_t type = id->this_hdr.sh_type;
  if (type == SHT_SYMTAB || type == SHT_DYNSYM || type == SHT_GNU_verdef || type == SHT_GNU_verneed)
    od->this_hdr.sh_info = id->this_hdr.sh_info;
  return _oxel_elf_inherit_section_fields (input, isec, output, osec, nullptr);
}

bool
_oxel_elf_mark_copied_symbol (oxel *input, asymbol *isym, oxel *output, asymbol *osym)
{
  if (!is_elf (input) || !is_elf (output))
    return true;
  Elf_Internal_Sym *in = _oxel_elf_symbol_record (isym);
  Elf_Internal_Sym *out = _oxel_elf_symbol_record (osym);
  // Only absolute symbols with a recorded section index are of interest; all others need nothing
  // from here.
  if (in == nullptr || out == nullptr || isym->section != &oxel_abs_section || in->st_shndx == 0)
    return true;
  // The output numbers its tables afresh: name the table, not its index.
  elf_object_data *id = oxel_elf_object_data (input);
  uint32_t shndx = in->st_shndx;
  // An index that names none of the tables below is passed on as it was read.
  uint32_t marker = shndx;
  if (shndx == id->symtab_index)
    marker = 0xffffff40;
  else if (shndx == id->dynsym_index)
    marker = 0xffffff41;
  else if (shndx == id->symtab_header.sh_link)
    marker = 0xffffff42;
  else if (shndx == id->file_header.e_shstrndx)
    marker = 0xffffff43;
  else
    for (elf_shndx_list_entry *e = id->shndx_sections; e != nullptr; e = e->next)
      if (shndx == e->index)
        {
          marker = 0xffffff44;
          break;
        }
  out->st_shndx = marker;
  return true;
}

// Takes the words of dropped members out of section groups. DISCARDED is the output section that
// stands for "dropped": null for a copy, where dropped sections have no output section, so one
// comparison serves both uses.
bool
_oxel_elf_shrink_group_sections (oxel *file, asection *discarded)
{
  for (asection *g = file->sections; g != nullptr; g = g->next)
    {
      elf_section_data *gd = oxel_elf_section_data (g);
      if (gd == nullptr || gd->this_hdr.sh_type != SHT_GROUP || gd->next_in_group == nullptr)
        continue;
      asection *g_out = g->output_section;
      uint64_t removed = 0;
      asection *first = gd->next_in_group;
      asection *m = first;
      // The members normally form a ring that leads back to the first; a null link ends the walk
      // as well.
      do
        {
          elf_section_data *md = oxel_elf_section_data (m);
          asection *m_out = m->output_section;
          if (m_out == discarded && g_out != discarded)
            {
              // A group stores a 4-byte index for each member, and relocation sections in the
              // group have words of their own. Dropping a member with one grouped relocation
              // section therefore removes 8 bytes: a group of 16 bytes, flag word and three
              // indexes, shrinks to 8.
              removed += 4;
              if (md->rel.header != nullptr && (md->rel.header->sh_flags & SHF_GROUP) != 0)
                removed += 4;
              if (md->rela.header != nullptr && (md->rela.header->sh_flags & SHF_GROUP) != 0)
                removed += 4;
            }
          else if (m_out != discarded && g_out == discarded)
            {
              if (m_out != nullptr && oxel_elf_section_data (m_out) != nullptr)
                {
                  oxel_elf_section_data (m_out)->this_hdr.sh_flags &= ~SHF_GROUP;
                  oxel_elf_section_data (m_out)->group_name = nullptr;
                }
            }
          else
            {
              // The member keeps its word, but relocation sections that ended up empty lose
              // theirs.
              if (md->rel.header != nullptr && md->rel.header->sh_size == 0)
                removed += 4;
              if (md->rela.header != nullptr && md->rela.header->sh_size == 0)
                removed += 4;
            }
          m = md->next_in_group;
        }
      while (m != nullptr && m != first);

      if (removed == 0)
        continue;
      asection *shrunk = discarded != nullptr ? g : g_out;
      if (shrunk == nullptr)
        continue;
      if (discarded != nullptr)
        {
          // The first size is remembered and every reduction starts from it, so a second call does
          // not subtract the same words again.
          if (g->prior_size == 0)
            g->prior_size = g->size;
          g->size = g->prior_size > removed ? g->prior_size - removed : 0;
        }
      else
        g_out->size = g_out->size > removed ? g_out->size - removed : 0;
      // Four bytes are the flag word alone. A group without members is left out of the output.
      if (shrunk->size <= 4)
        {
          shrunk->size = 0;
          shrunk->flags |= EXCLUDE;
        }
    }
  return true;
}

// Chooses between copying the input's program headers and rebuilding them, then adjusts the
// groups. It compares the addresses, sizes and flags of the output sections, so these must be set
// before the call.
bool
_oxel_elf_copy_segment_layout (oxel *in, oxel *out)
{
  if (!is_elf (in) || !is_elf (out))
    return true;
  elf_object_data *id = oxel_elf_object_data (in);
  elf_object_data *odata = oxel_elf_object_data (out);
  if (odata->output == nullptr)
    return true;
  // A map that already exists is left alone, and an input without headers has nothing to copy; the
  // groups still need their adjustment.
  if (odata->output->segment_map != nullptr || id->file_header.e_phnum == 0 || id->program_headers == nullptr)
    return _oxel_elf_shrink_group_sections (in, nullptr);

  const elf_backend_data *bed = get_elf_backend_data (in);
  bool ok = true;
  bool unchanged = false;
  // Headers are taken over as they are only within one target vector, and not for backends that
  // write physical addresses as zero.
  if (in->vector == out->vector && !elf_has_feature (bed, ELF_FEATURE_PADDR_WRITTEN_ZERO))
    {
      unchanged = true;
      // Here the mark means that some input section feeds this output section.
      for (asection *o = out->sections; o != nullptr; o = o->next)
        o->segment_mark = 0;
      for (unsigned i = 0; i < id->file_header.e_phnum && unchanged; i++)
        {
          const Elf_Internal_ProgramHeader *p = &id->program_headers[i];
          if ((p->p_type == PT_INTERP || p->p_type == PT_DYNAMIC) && p->p_paddr == 0 && p->p_memsz == 0)
            continue;
          asection *previous_alloc = nullptr;
          for_each_input_section (in, [&] (asection *s, Elf_Internal_Shdr *h) {
            // The walk cannot be stopped from inside, so once a change is found the remaining
            // calls return at once.
            if (!unchanged)
              return;
            asection *o = s->output_section;
            // Marked before the segment test, so that sections outside every segment count as
            // known too.
            if (o != nullptr)
              o->segment_mark = 1;
            if (!section_in_segment (h, p))
              return;
            if (o == nullptr || o->flags != s->flags || o->lma != s->lma || o->vma != s->vma || o->size != s->size
                || o->prior_size != s->prior_size || o->align_log2 != s->align_log2)
              {
                unchanged = false;
                return;
              }
            if ((s->flags & ALLOC) != 0)
              {
                // All allocated sections of a segment must have the same distance between load and
                // virtual address. The pairs 0x1000/0x8000 and 0x2000/0x9000 (vma/lma) both give
                // 0x7000; with different distances one p_paddr could not describe them.
                if (previous_alloc != nullptr && s->lma - s->vma != previous_alloc->lma - previous_alloc->vma)
                  unchanged = false;
                previous_alloc = s;
              }
          });
        }
      // An unmarked section has no input section behind it: it was added to the output, and the
      // old headers do not account for it.
      for (asection *o = out->sections; o != nullptr && unchanged; o = o->next)
        if (!o->segment_mark)
          unchanged = false;
    }

  if (unchanged)
    ok = copy_program_headers (in, out);
  else
    {
      // The page size for the rebuilding is the largest alignment among the input's loads, values
      // above 2 to the power 62 left aside. If there is none, or the target changes, the output
      // backend's maximum is used.
      uint64_t page = 0;
      if (in->vector == out->vector)
        for (unsigned i = 0; i < id->file_header.e_phnum; i++)
          {
            const Elf_Internal_ProgramHeader *p = &id->program_headers[i];
            if (p->p_type != PT_LOAD)
              continue;
            if (p->p_align > ((uint64_t) 1 << 62))
              {
                _oxel_report_error ("%pB: warning: segment alignment of %#lx is too large", in,
                                    (unsigned long) p->p_align);
                continue;
              }
            if (p->p_align > page)
              page = p->p_align;
          }
      if (page == 0)
        page = get_elf_backend_data (out)->max_page_size;
      ok = rewrite_program_headers (in, out, page);
    }
  // The groups are adjusted even if the program headers failed; the result is true only if both
  // steps succeed.
  bool shrunk = _oxel_elf_shrink_group_sections (in, nullptr);
  return ok && shrunk;
}

unsigned
_oxel_elf_find_matching_section (oxel *output, const Elf_Internal_Shdr *ih, unsigned hint)
{
  if (ih == nullptr)
    {
      _oxel_report_assertion ("elf", __LINE__);
      return 0;
    }
  elf_object_data *od = oxel_elf_object_data (output);
  // The sizes of symbol and string tables are not compared, as a copy may write them with other
  // contents. SHF_INFO_LINK is ignored because _oxel_elf_copy_link_and_info sets it in the output
  // only after a match.
  auto matches = [&] (const Elf_Internal_Shdr *oh) {
    return oh != nullptr && oh->sh_type == ih->sh_type
           && ((oh->sh_flags ^ ih->sh_flags) & ~SHF_INFO_LINK) == 0 && oh->sh_addralign == ih->sh_addralign
           && oh->sh_entsize == ih->sh_entsize
           && (ih->sh_type == SHT_SYMTAB || ih->sh_type == SHT_STRTAB || oh->sh_size == ih->sh_size);
  };
  // The input's index is tried first. Among several sections that look alike this prefers the one
  // in the same position; after that the first match wins. The result 0 means none, since index 0
  // is never a real section.
  if (hint != 0 && hint < od->section_count && matches (od->section_headers[hint]))
    return hint;
  for (unsigned i = 1; i < od->section_count; i++)
    if (matches (od->section_headers[i]))
      return i;
  return 0;
}

bool
_oxel_elf_copy_link_and_info (oxel *input, oxel *output, const Elf_Internal_Shdr *ih, Elf_Internal_Shdr *oh,
                              unsigned output_index)
{
  // For NOBITS the input's numbers are taken over untranslated, and only into fields that are
  // still 0.
  if (oh->sh_type == SHT_NOBITS)
    {
      if (oh->sh_link == 0)
        oh->sh_link = ih->sh_link;
      if (oh->sh_info == 0)
        oh->sh_info = ih->sh_info;
      return true;
    }
  const elf_backend_data *bed = get_elf_backend_data (output);
  // The backend goes first; if it reports the fields as handled, the general translation is
  // skipped.
  if (bed->copy_link_info_fields != nullptr && bed->copy_link_info_fields (input, output, ih, oh))
    return true;

  elf_object_data *id = oxel_elf_object_data (input);
  bool changed = false;
  if (ih->sh_link != 0)
    {
      if (ih->sh_link >= id->section_count)
        {
          _oxel_report_error ("%pB: invalid sh_link field (%d) in section number %d", input, (int) ih->sh_link,
                              (int) output_index);
          return false;
        }
      // Section numbers may differ between the files, so the linked section is looked up by its
      // properties. A failed lookup is reported, but sh_info is still tried.
      unsigned link = _oxel_elf_find_matching_section (output, id->section_headers[ih->sh_link], ih->sh_link);
      if (link != 0)
        {
          oh->sh_link = link;
          changed = true;
        }
      else
        _oxel_report_error ("%pB: failed to find link section for section %d", output, (int) output_index);
    }
  if (ih->sh_info != 0)
    {
      // With this flag sh_info is a section number and needs translating like sh_link; without it
      // the value is opaque and copied unchanged.
      if ((ih->sh_flags & SHF_INFO_LINK) != 0)
        {
          unsigned info = ih->sh_info < id->section_count
                            ? _oxel_elf_find_matching_section (output, id->section_headers[ih->sh_info], ih->sh_info)
                            : 0;
          if (info != 0)
            {
              oh->sh_flags |= SHF_INFO_LINK;
              oh->sh_info = info;
              changed = true;
            }
          else
            _oxel_report_error ("%pB: failed to find info section for section %d", output, (int) output_index);
        }
      else
        {
          oh->sh_info = ih->sh_info;
          changed = true;
        }
    }
  return changed;
}

bool
_oxel_elf_copy_file_private (oxel *input, oxel *output)
{
  if (!is_elf (input) || !is_elf (output))
    return true;
  elf_object_data *id = oxel_elf_object_data (input);
  elf_object_data *od = oxel_elf_object_data (output);
  // Processor flags that were set earlier for the output win over the input's.
  if (od->output != nullptr && !od->output->processor_flags_set)
    {
      od->file_header.e_flags = id->file_header.e_flags;
      od->output->processor_flags_set = true;
    }
  od->gp = id->gp;
  od->file_header.e_ident[EI_OSABI] = id->file_header.e_ident[EI_OSABI];
  if (id->file_header.e_ident[EI_ABIVERSION] != 0)
    od->file_header.e_ident[EI_ABIVERSION] = id->file_header.e_ident[EI_ABIVERSION];
  _oxel_elf_copy_obj_attributes (input, output);

  // The output's section headers may not exist yet at this point; only the file header fields are
  // copied then.
  if (id->section_headers == nullptr || od->section_headers == nullptr)
    return true;
  const elf_backend_data *bed = get_elf_backend_data (output);
  for (unsigned i = 1; i < od->section_count; i++)
    {
      Elf_Internal_Shdr *oh = od->section_headers[i];
      // Only NOBITS and system- or processor-specific types are handled, and only while at least
      // one of the two fields is still 0.
      if (oh == nullptr || oh->sh_size == 0 || (oh->sh_type != SHT_NOBITS && oh->sh_type < SHT_LOOS)
          || (oh->sh_link != 0 && oh->sh_info != 0))
        continue;
      bool done = false;
      // First choice is the input section that was copied into this one. The null test matters:
      // without it a dropped input section would match an output header that has no library
      // section.
      for (unsigned j = 1; j < id->section_count; j++)
        {
          const Elf_Internal_Shdr *ih = id->section_headers[j];
          if (ih != nullptr && ih->section != nullptr && ih->section->output_section != nullptr
              && ih->section->output_section == oh->section)
            {
              done = _oxel_elf_copy_link_and_info (input, output, ih, oh, i);
              break;
            }
        }
      if (done)
        continue;
      // Otherwise look for an input header with the same properties. A NOBITS output accepts any
      // input type. Headers whose link and info already equal the output's are skipped, as they
      // would add nothing.
      for (unsigned j = 1; j < id->section_count && !done; j++)
        {
          const Elf_Internal_Shdr *ih = id->section_headers[j];
          if (ih == nullptr || (oh->sh_type != SHT_NOBITS && ih->sh_type != oh->sh_type)
              || ((ih->sh_flags ^ oh->sh_flags) & ~SHF_INFO_LINK) != 0 || ih->sh_addralign != oh->sh_addralign
              || ih->sh_entsize != oh->sh_entsize || ih->sh_size != oh->sh_size || ih->sh_addr != oh->sh_addr
              || (ih->sh_info == oh->sh_info && ih->sh_link == oh->sh_link))
            continue;
          done = _oxel_elf_copy_link_and_info (input, output, ih, oh, i);
        }
      // As a last resort the backend is asked with a null input header, to fill the fields from
      // the output alone.
      if (!done && oh->sh_type >= SHT_LOOS && bed->copy_link_info_fields != nullptr)
        (void) bed->copy_link_info_fields (input, output, nullptr, oh);
    }
  return true;
}

bool
_oxel_elf_dump_private_headers (oxel *file, void *stream)
{
  if (!is_elf (file))
    return true;
  FILE *f = static_cast<FILE *> (stream);
  elf_object_data *od = oxel_elf_object_data (file);

  if (od->program_headers != nullptr && od->file_header.e_phnum != 0)
    {
      fprintf (f, "\nProgram Header:\n");
      for (unsigned i = 0; i < od->file_header.e_phnum; i++)
        {
          const Elf_Internal_ProgramHeader *p = &od->program_headers[i];
          const char *name = known_segment_type_name (p->p_type);
          char buffer[32];
          if (name == nullptr)
            {
              snprintf (buffer, sizeof buffer, "0x%lx", (unsigned long) p->p_type);
              name = buffer;
            }
          fprintf (f, "%8s off    0x", name);
          oxel_vma_hex_fprint (file, f, p->p_offset);
          fprintf (f, " vaddr 0x");
          oxel_vma_hex_fprint (file, f, p->p_vaddr);
          fprintf (f, " paddr 0x");
          oxel_vma_hex_fprint (file, f, p->p_paddr);
          // The alignment is printed as an exponent, so 0x1000 appears as 2**12.
          fprintf (f, " align 2**%u\n", oxel_ceil_log2 (p->p_align));
          fprintf (f, "         filesz 0x");
          oxel_vma_hex_fprint (file, f, p->p_filesz);
          fprintf (f, " memsz 0x");
          oxel_vma_hex_fprint (file, f, p->p_memsz);
          fprintf (f, " flags %c%c%c", (p->p_flags & PF_R) != 0 ? 'r' : '-', (p->p_flags & PF_W) != 0 ? 'w' : '-',
                   (p->p_flags & PF_X) != 0 ? 'x' : '-');
          // Flag bits beyond read, write and execute follow as a hexadecimal number.
          if ((p->p_flags & ~(uint64_t) (PF_R | PF_W | PF_X)) != 0)
            fprintf (f, " %lx", (unsigned long) (p->p_flags & ~(uint64_t) (PF_R | PF_W | PF_X)));
          fprintf (f, "\n");
        }
    }

  asection *dynamic = oxel_lookup_section (file, ".dynamic");
  if (dynamic != nullptr && (dynamic->flags & CONTENTS) != 0)
    {
      fprintf (f, "\nDynamic Section:\n");
      oxel_byte *contents = nullptr;
      if (!oxel_malloc_and_get_section (file, dynamic, &contents))
        return false;
      // Frees the section contents on every way out of this block, including the early returns on
      // bad entries.
      struct release
      {
        oxel_byte *p;
        ~release () { free (p); }
      } release_contents {contents};
      const elf_backend_data *bed = get_elf_backend_data (file);
      elf_section_data *dd = oxel_elf_section_data (dynamic);
      // The linked section is the string table for the names below, so without section data the
      // entries cannot be printed.
      unsigned link = dd != nullptr ? dd->this_hdr.sh_link : SHN_BAD;
      if (link == SHN_BAD || bed->s->get_dyn == nullptr)
        return false;
      size_t entry_bytes = bed->s->dyn_bytes;
      // A partial entry at the end is ignored, and DT_NULL ends the list even if more bytes
      // follow.
      for (oxel_size_type off = 0; off + entry_bytes <= dynamic->size; off += entry_bytes)
        {
          Elf_Internal_DynamicEntry d;
          bed->s->get_dyn (file, contents + off, &d);
          if (d.d_tag == DT_NULL)
            break;
          const char *name = nullptr;
          for (const dtag_name &t : dtag_names)
            if (t.tag == d.d_tag)
              name = t.name;
          char buffer[32];
          if (name == nullptr && bed->target_dtag_name != nullptr)
            name = bed->target_dtag_name (d.d_tag);
          // An empty name from the backend counts as no name, and the tag is printed as a number.
          if (name == nullptr || *name == '\0')
            {
              snprintf (buffer, sizeof buffer, "%#lx", (unsigned long) d.d_tag);
              name = buffer;
            }
          fprintf (f, "  %-20s ", name);
          if (tag_names_string (d.d_tag))
            {
              // The string lookup takes an unsigned offset. A larger value is treated as a missing
              // string instead of being cut to 32 bits, and a missing string ends the dump with
              // false.
              const char *text = d.d_val <= UINT32_MAX ? oxel_elf_section_string_at (file, link, (unsigned) d.d_val)
                                                       : nullptr;
              if (text == nullptr)
                return false;
              fprintf (f, "%s", text);
            }
          else
            {
              fprintf (f, "0x");
              oxel_vma_hex_fprint (file, f, d.d_val);
            }
          fprintf (f, "\n");
        }
    }

  // The version tables are read here when nothing read the dynamic symbols
  // before.
  if (((od->verdef_index != 0 && od->verdefs == nullptr) || (od->verneed_index != 0 && od->verrefs == nullptr))
      && !_oxel_elf_read_version_tables (file, false))
    return false;
  if (od->verdef_index != 0 || od->verdefs != nullptr)
    {
      fprintf (f, "\nVersion definitions:\n");
      for (const Elf_Internal_VersionDef *v = od->verdefs; v != nullptr; v = v->next)
        {
          fprintf (f, "%d 0x%2.2x 0x%8.8lx %s\n", v->vd_ndx, v->vd_flags, (unsigned long) v->vd_hash,
                   v->node_name != nullptr ? v->node_name : "<corrupt>");
          // The first auxiliary entry is the version's own name, already printed above; those
          // after it are the versions it inherits from.
          if (v->aux != nullptr && v->aux->next != nullptr)
            {
              fprintf (f, "\t");
              for (const Elf_Internal_VersionDefAux *a = v->aux->next; a != nullptr; a = a->next)
                fprintf (f, "%s ", a->name != nullptr ? a->name : "<corrupt>");
              fprintf (f, "\n");
            }
        }
    }
  if (od->verneed_index != 0 || od->verrefs != nullptr)
    {
      fprintf (f, "\nVersion References:\n");
      for (const Elf_Internal_VersionNeed *n = od->verrefs; n != nullptr; n = n->next)
        {
          fprintf (f, "  required from %s:\n", n->file_name != nullptr ? n->file_name : "<corrupt>");
          for (const Elf_Internal_VersionNeedAux *a = n->aux; a != nullptr; a = a->next)
            fprintf (f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", (unsigned long) a->vna_hash, a->vna_flags, a->vna_other,
                     a->name != nullptr ? a->name : "<corrupt>");
        }
    }
  return true;
}

// Returns 0 for a section that has no ELF data, the same value as SHT_NULL, so a caller cannot
// tell the two apart.
unsigned
oxel_elf_section_type (const asection *section)
{
  if (!is_elf (section->owner) || oxel_elf_section_data (section) == nullptr)
    return 0;
  return oxel_elf_section_data (section)->this_hdr.sh_type;
}

bool
oxel_elf_request_section_type (asection *section, unsigned type)
{
  if (!is_elf (section->owner) || oxel_elf_section_data (section) == nullptr)
    return false;
  elf_section_data *d = oxel_elf_section_data (section);
  // The type is stored twice: as the request, and in the header so that oxel_elf_section_type
  // returns it at once.
  d->section_type = type;
  d->this_hdr.sh_type = type;
  return true;
}

// Gives one step along the group ring. A caller walking it has to stop when it is back at its
// start or gets null.
asection *
oxel_elf_next_in_group (const asection *section)
{
  if (!is_elf (section->owner) || oxel_elf_section_data (section) == nullptr)
    return nullptr;
  return oxel_elf_section_data (section)->next_in_group;
}

bool
oxel_elf_set_group_symbol (asection *section, asymbol *symbol)
{
  if (!is_elf (section->owner) || oxel_elf_section_data (section) == nullptr)
    return false;
  oxel_elf_section_data (section)->group_symbol = symbol;
  return true;
}

// The code the backend stands for. It needs no format data, so it also works on a file whose
// headers have not been read; oxel_elf_header_machine gives what the file header holds.
unsigned
oxel_elf_machine_code (const oxel *file)
{
  if (file == nullptr || file->vector == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF)
    return 0;
  return (unsigned) get_elf_backend_data (file)->machine_code;
}

// Changes only the header field; the backend and its own machine code stay as they are.
bool
oxel_elf_store_machine_code (oxel *file, unsigned code)
{
  if (!is_elf (file))
    return false;
  oxel_elf_object_data (file)->file_header.e_machine = code;
  return true;
}

unsigned
oxel_elf_header_machine (const oxel *file)
{
  if (file == nullptr || file->vector == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF
      || file->format_data == nullptr)
    return 0;
  return oxel_elf_object_data (file)->file_header.e_machine;
}

// Takes the architecture from the backend, so like oxel_elf_machine_code it does not depend on the
// file's contents.
uint32_t
oxel_elf_backend_arch (const oxel *file)
{
  if (file == nullptr || file->vector == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF)
    return OXEL_ARCH_UNKNOWN;
  return get_elf_backend_data (file)->arch;
}
