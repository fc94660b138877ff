// The segment map of an executable, shared library or core output: which
// program headers the file gets and which sections each one covers, decided
// before file positions exist. A linker script's PHDRS command and the
// copier bring their own map; then the map is only filtered here.
#include "elf/backend.h"
#include "elf/elf-local.h"

#include <cstdlib>
#include <cstring>

using namespace oxel_elf_local;

namespace
{
// The link's .eh_frame_hdr section, null when the link makes none.
asection *
link_eh_frame_hdr (oxel *file, oxel_link_info *info)
{
  // Without a link, INFO is null and there is no such section, so the backend hook is not asked.
  return info != nullptr ? get_elf_backend_data (file)->link_eh_frame_hdr (info) : nullptr;
}
}

namespace
{
// The entry is zero-filled and has room for COUNT section pointers, so each "given" flag starts
// out false and callers set only what they know. It lives in FILE's arena, which is why the
// failure paths here never free an entry. A COUNT of zero suits a segment that covers no sections.
elf_segment_entry *
new_entry (oxel *file, size_t count)
{
  return static_cast<elf_segment_entry *> (oxel_arena_zalloc (file, elf_segment_entry_bytes (count)));
}

// A section without ELF data reads as SHT_NULL, so it can't pass for a note section.
uint32_t
header_type (const asection *s)
{
  const elf_section_data *d = oxel_elf_section_data (s);
  return d != nullptr ? d->this_hdr.sh_type : SHT_NULL;
}

uint64_t
header_flags (const asection *s)
{
  const elf_section_data *d = oxel_elf_section_data (s);
  return d != nullptr ? d->this_hdr.sh_flags : 0;
}

// Gives the mask that keeps address arithmetic within the target's width: 32 bits give 0xffffffff.
// The architecture's width comes first, and the backend's stands in when that is not positive.
oxel_vma
address_mask (oxel *file)
{
  int bits = oxel_address_bits_of (file);
  if (bits <= 0)
    bits = get_elf_backend_data (file)->s->address_bits;
  // Shifting a 64-bit value by 64 is undefined, so the full width gets its own case.
  return bits >= 64 ? ~(oxel_vma) 0 : (((oxel_vma) 1 << bits) - 1);
}

// Appends ENTRY at *TAIL.
void
append (elf_segment_entry ***tail, elf_segment_entry *entry)
{
  **tail = entry;
  *tail = &entry->next;
}

// Makes an entry for exactly one section but does not link it in; the caller sets any flags and
// then calls append.
elf_segment_entry *
one_section_entry (oxel *file, uint64_t type, asection *s)
{
  elf_segment_entry *m = new_entry (file, 1);
  if (m == nullptr)
    return nullptr;
  m->p_type = type;
  m->nsections = 1;
  m->sections[0] = s;
  return m;
}

// Both append_note_and_tls_segments and get_program_header_size use this test, so the notes that
// are counted and the notes that are mapped are chosen alike.
bool
is_note_run_member (const asection *s)
{
  return (s->flags & LOAD) != 0 && header_type (s) == SHT_NOTE;
}

// Appends a PT_NOTE entry for each run of adjacent note sections and one
// PT_TLS entry for the thread-local sections (which must be adjacent); the
// first section with SHF_GNU_MBIND in *FIRST_MBIND.
bool
append_note_and_tls_segments (oxel *file, elf_segment_entry ***tail, asection **first_mbind)
{
  unsigned tls_count = 0;
  asection *first_tls = nullptr;
  // One walk over the file's own section order, not the address-sorted one, finds the note runs,
  // counts the thread-local sections and looks for the first SHF_GNU_MBIND section.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (is_note_run_member (s))
        {
          unsigned n = 1;
          asection *last = s;
          for (asection *t = s->next; t != nullptr; t = t->next)
            {
              oxel_vma align = (oxel_vma) 1 << last->align_log2;
              // The next note must start right after the previous one, rounded up to the
              // alignment. With lma 0x2e0, size 0x24 and align_log2 3, the end 0x304 rounds up to
              // 0x308. Sizes count octets while addresses count target units, hence the division.
              oxel_vma expected = align_up (last->lma + last->size / oxel_octets_per_unit (file, last), align);
              // A reader steps through a note segment using one alignment and expects no gaps, so
              // a change of alignment or an unexpected address ends the run.
              if (t->align_log2 != s->align_log2 || !is_note_run_member (t) || t->lma != expected)
                break;
              last = t;
              n++;
            }
          elf_segment_entry *m = new_entry (file, n);
          if (m == nullptr)
            return false;
          m->p_type = PT_NOTE;
          m->nsections = n;
          asection *t = s;
          for (unsigned k = 0; k < n; k++, t = t->next)
            {
              OXEL_ASSERT ((t->flags & THREAD_LOCAL) == 0);
              m->sections[k] = t;
            }
          append (tail, m);
          // Resuming at the last member lets the loop's step move past the run, so its sections
          // don't get a second PT_NOTE.
          s = last;
        }
      if ((s->flags & THREAD_LOCAL) != 0)
        {
          if (tls_count++ == 0)
            first_tls = s;
        }
      if (*first_mbind == nullptr && (header_flags (s) & SHF_GNU_MBIND) != 0)
        *first_mbind = s;
    }

  if (tls_count != 0)
    {
      elf_segment_entry *m = new_entry (file, tls_count);
      if (m == nullptr)
        return false;
      m->p_type = PT_TLS;
      // The segment describes the initial image that each thread's copy is made from, so it is
      // marked readable only, whatever the sections' own flags say.
      m->p_flags = PF_R;
      m->flags_given = 1;
      m->nsections = tls_count;
      // The walk takes exactly as many sections as were counted, starting at the first
      // thread-local one. With .tdata, .data, .tbss the count is 2, the second section taken is
      // .data, and the adjacency test fails.
      asection *s = first_tls;
      bool adjacent = true;
      for (unsigned k = 0; k < tls_count && s != nullptr; k++, s = s->next)
        {
          if ((s->flags & THREAD_LOCAL) == 0)
            adjacent = false;
          m->sections[k] = s;
        }
      if (!adjacent)
        {
          _oxel_report_error ("%pB: TLS sections are not adjacent:", file);
          // The report starts at the first thread-local section and stops after the last one, so
          // the sections that come between them are listed too.
          unsigned listed = 0;
          for (s = first_tls; s != nullptr && listed < tls_count; s = s->next)
            if ((s->flags & THREAD_LOCAL) != 0)
              {
                _oxel_report_error ("\t    TLS: %pA", s);
                listed++;
              }
            else
              _oxel_report_error ("\tnon-TLS: %pA", s);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      append (tail, m);
    }
  return true;
}

// Appends the entries of the GNU segments: GNU_MBIND groups (PAGED: in a
// demand-paged output), the property note, .eh_frame_hdr, .sframe and the
// stack.
bool
append_gnu_segments (oxel *file, oxel_link_info *info, bool paged, asection *first_mbind, elf_segment_entry ***tail)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  // Each accepted section gets its own segment, whose type encodes sh_info as an offset from
  // PT_GNU_MBIND_LO. The limit on sh_info matches the one in get_program_header_size, which
  // reports the sections that are passed over silently here.
  if (first_mbind != nullptr && paged && (od->flag_word & ELF_OBJECT_USES_MBIND) != 0)
    for (asection *s = first_mbind; s != nullptr; s = s->next)
      {
        const elf_section_data *d = oxel_elf_section_data (s);
        if ((d->this_hdr.sh_flags & SHF_GNU_MBIND) == 0 || d->this_hdr.sh_info > 4096)
          continue;
        elf_segment_entry *m = one_section_entry (file, PT_GNU_MBIND_LO + d->this_hdr.sh_info, s);
        if (m == nullptr)
          return false;
        m->p_flags = PF_R | ((s->flags & READONLY) == 0 ? PF_W : 0) | ((s->flags & CODE) != 0 ? PF_X : 0);
        m->flags_given = 1;
        append (tail, m);
      }

  asection *property = oxel_lookup_section (file, ".note.gnu.property");
  if (property != nullptr && property->size != 0)
    {
      elf_segment_entry *m = one_section_entry (file, PT_GNU_PROPERTY, property);
      if (m == nullptr)
        return false;
      m->p_flags = PF_R;
      m->flags_given = 1;
      append (tail, m);
    }

  // The unwinder finds .eh_frame_hdr through its own segment.
  asection *eh_frame_hdr = link_eh_frame_hdr (file, info);
  // The link's section is an input to the output file, and segments cover output sections, so the
  // entry uses output_section. One that is not loaded could not be found in memory at run time and
  // gets no entry.
  if (eh_frame_hdr != nullptr && eh_frame_hdr->output_section != nullptr
      && (eh_frame_hdr->output_section->flags & LOAD) != 0)
    {
      elf_segment_entry *m = one_section_entry (file, PT_GNU_EH_FRAME, eh_frame_hdr->output_section);
      if (m == nullptr)
        return false;
      append (tail, m);
    }

  asection *sframe = out->sframe_section;
  if (sframe != nullptr && sframe->size != 0)
    {
      // The recorded section may already belong to FILE, or it may be an input whose output
      // section has to be used instead.
      asection *o = sframe->owner == file ? sframe : sframe->output_section;
      if (o != nullptr && (o->flags & LOAD) != 0)
        {
          elf_segment_entry *m = one_section_entry (file, PT_GNU_SFRAME, o);
          if (m == nullptr)
            return false;
          append (tail, m);
        }
    }

  // This segment covers no sections; it exists to carry the stack's permissions and, where the
  // backend has one, its alignment. Zero flags mean that no entry is wanted.
  if (out->stack_flags != 0)
    {
      elf_segment_entry *m = new_entry (file, 0);
      if (m == nullptr)
        return false;
      m->p_type = PT_GNU_STACK;
      m->p_flags = out->stack_flags;
      m->flags_given = 1;
      m->p_align = bed->stack_alignment;
      m->align_given = bed->stack_alignment != 0;
      append (tail, m);
    }
  return true;
}

// Appends PT_GNU_RELRO, the read-only-after-relocation area, when a load
// segment of MAP starts in it and has file contents; its range comes from
// the link at layout time.
bool
append_relro_segment (oxel *file, oxel_link_info *info, elf_segment_entry *map, elf_segment_entry ***tail)
{
  if (info != nullptr && info->relro)
    for (elf_segment_entry *m = map; m != nullptr; m = m->next)
      {
        // Only the first section's address is tested, against the half-open range from relro_start
        // to relro_end. A load segment that starts below the range does not count, even if it
        // reaches into it.
        if (m->p_type != PT_LOAD || m->nsections == 0 || m->sections[0]->vma < info->relro_start
            || m->sections[0]->vma >= info->relro_end)
          continue;
        // An area made up only of empty or zero-filled sections does not justify a segment, so the
        // search goes on to the next load segment.
        bool has_contents = false;
        for (unsigned i = m->nsections; i-- > 0 && !has_contents;)
          {
            const asection *s = m->sections[i];
            has_contents = s->size != 0 && (s->flags & (LOAD | CONTENTS)) == (LOAD | CONTENTS);
          }
        if (!has_contents)
          continue;
        // The entry has no sections of its own. One is enough, so the loop stops after adding it.
        elf_segment_entry *relro = new_entry (file, 0);
        if (relro == nullptr)
          return false;
        relro->p_type = PT_GNU_RELRO;
        append (tail, relro);
        break;
      }
  return true;
}

// Builds the default map of FILE's allocated sections.
bool
make_default_map (oxel *file, oxel_link_info *info, elf_segment_entry **map_out)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  elf_segment_entry *map = nullptr;
  elf_segment_entry **tail = &map;

  // The spare slot keeps the request above zero bytes when the file has no sections, so a null
  // result means that allocation failed.
  auto **sorted = static_cast<asection **> (oxel_heap_alloc ((file->section_count + 1) * sizeof (asection *)));
  if (sorted == nullptr)
    return false;
  // Frees the sorted array on every return below, including the early failures.
  struct release
  {
    asection **p;
    ~release () { free (p); }
  } release_sorted {sorted};

  oxel_vma mask = address_mask (file);
  unsigned count = 0;
  oxel_vma wrap = 0;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if ((s->flags & ALLOC) == 0)
        continue;
      if (count >= file->section_count)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          break;
        }
      unsigned opb = oxel_octets_per_unit (file, s);
      // The position in the file's section list is the last tie-breaker in
      // _oxel_elf_section_sort_order. qsort is not stable, so without it equal sections could come
      // out in varying order.
      s->writer_index = (int) count;
      sorted[count++] = s;
      // A section whose end falls below its start has run past the top of the address space. In 32
      // bits, lma 0xfffff000 with size 0x2000 ends at 0x1000, and WRAP remembers that the memory
      // below 0x1000 is occupied.
      oxel_vma end = (s->lma + s->size / opb) & mask;
      if (end < (s->lma & mask))
        wrap = end;
    }
  qsort (sorted, count, sizeof *sorted, _oxel_elf_section_sort_order);

  unsigned opb = oxel_octets_per_byte_for_machine (oxel_arch_of (file), oxel_mach_of (file));
  if (opb == 0)
    opb = 1;
  // All ones means that no header size has been settled yet, so it is estimated; otherwise the
  // settled size is kept.
  oxel_size_type phdr_bytes = out->program_header_size != ~(oxel_size_type) 0 ? out->program_header_size
                                                                              : get_program_header_size (file, info);
  oxel_vma hdr_bytes = (phdr_bytes + bed->s->file_header_bytes) / opb;
  oxel_vma max_page = _oxel_elf_link_max_page_size (file, info);
  if (max_page <= 1)
    max_page = 1;
  // The headers can share the first section's page only if that section starts far enough into it.
  // A 64-byte file header and nine 56-byte program headers take 0x238 bytes: with 0x1000-byte
  // pages, a first section at 0x400238 just leaves room, while one at 0x400100 does not.
  bool headers_in_load = count != 0 && ((sorted[0]->lma & mask) % max_page) >= hdr_bytes % max_page;

  asection *interp = oxel_lookup_section (file, ".interp");
  // ELF requires PT_PHDR and PT_INTERP to come before any PT_LOAD, so both are appended before the
  // load runs are built. A program with an interpreter also wants its headers in memory, which
  // overrides the page test above.
  if (interp != nullptr && (interp->flags & LOAD) != 0 && interp->size != 0)
    {
      elf_segment_entry *phdr = new_entry (file, 0);
      elf_segment_entry *interp_entry = one_section_entry (file, PT_INTERP, interp);
      if (phdr == nullptr || interp_entry == nullptr)
        return false;
      phdr->p_type = PT_PHDR;
      phdr->p_flags = PF_R;
      phdr->flags_given = 1;
      phdr->has_phdrs = 1;
      append (&tail, phdr);
      append (&tail, interp_entry);
      headers_in_load = true;
    }

  bool paged = (file->flags & D_PAGED) != 0;
  if (paged && headers_in_load && count != 0)
    {
      oxel_vma first_lma = sorted[0]->lma & mask;
      oxel_vma headers_lma = (sorted[0]->lma - hdr_bytes) & mask & ~(max_page - 1);
      bool headers_own_page = false;
      // The headers stay out of the load segment when subtracting their size wrapped below zero,
      // when the first section lies too low to leave room for them, or when their page would
      // overlap a section that wrapped round to the bottom of memory.
      if (first_lma < headers_lma || first_lma < hdr_bytes || headers_lma < wrap)
        headers_in_load = false;
      else if (headers_own_page)
        {
          elf_segment_entry *m = new_entry (file, 0);
          if (m == nullptr)
            return false;
          m->p_type = PT_LOAD;
          m->has_file_header = 1;
          m->has_phdrs = 1;
          m->p_paddr = headers_lma * opb;
          m->paddr_given = 1;
          m->addr_offset = (sorted[0]->vma - hdr_bytes) & mask & ~(max_page - 1);
          append (&tail, m);
          headers_in_load = false;
        }
    }
  else
    headers_in_load = false;

  // PT_LOAD runs of the sorted sections.
  if (count != 0)
    {
      // The loop cuts the sorted sections into consecutive runs, each of which becomes one
      // PT_LOAD. RUN_START is the first index of the open run, and PREV is the section just before
      // the one being judged.
      unsigned run_start = 0;
      asection *prev = sorted[0];
      // .tbss takes up no room in the load image, so the section after it may have the same
      // address. Counting its size would make the two seem to overlap and force a split.
      auto size_of = [&] (asection *s) -> oxel_vma {
        if ((s->flags & THREAD_LOCAL) != 0 && (s->flags & LOAD) == 0)
          return 0;
        return s->size / oxel_octets_per_unit (file, s);
      };
      oxel_vma prev_size = size_of (prev);
      bool writable = (prev->flags & READONLY) == 0;
      bool executable = (prev->flags & CODE) != 0;

      // Turns the sections from RUN_START up to but not including END into a PT_LOAD. Only the
      // first run can take the headers, and the flag is cleared so that no later run claims them.
      // The caller moves RUN_START on.
      auto close_run = [&] (unsigned end) -> bool {
        unsigned n = end - run_start;
        elf_segment_entry *m = new_entry (file, n);
        if (m == nullptr)
          return false;
        m->p_type = PT_LOAD;
        m->nsections = n;
        memcpy (m->sections, sorted + run_start, n * sizeof (asection *));
        if (run_start == 0 && headers_in_load)
          {
            m->has_file_header = 1;
            m->has_phdrs = 1;
          }
        append (&tail, m);
        headers_in_load = false;
        return true;
      };

      for (unsigned i = 1; i < count; i++)
        {
          asection *h = sorted[i];
          bool h_writable = (h->flags & READONLY) == 0;
          oxel_vma prev_end = prev->lma + prev_size;
          bool overflow = prev_end < prev->lma;
          bool split;
          // A program header holds one virtual and one physical address, so all sections of a
          // segment must have the same distance between the two.
          if (h->lma - h->vma != prev->lma - prev->vma)
            split = true;
          else if (overflow || h->lma < prev_end)
            split = true;
          else if (paged && ((prev_end == 0 ? 0 : prev_end - 1) / max_page) == h->lma / max_page)
            split = false;
          else if (oxel_vma gap_end = align_up (prev_end, max_page) + max_page;
                   gap_end > prev->lma && gap_end <= h->lma)
            split = true;
          else if ((prev->flags & (LOAD | THREAD_LOCAL)) == 0 && (h->flags & (LOAD | THREAD_LOCAL)) != 0)
            split = true;
          else if (!paged)
            split = false;
          else if (!writable && h_writable)
            split = true;
          else
            split = false;

          // The link's hook gets the default decision and has the final word, so it can override
          // any rule above, including the address ones.
          if (info != nullptr && info->hooks != nullptr && info->hooks->separate_segment_check != nullptr)
            split = info->hooks->separate_segment_check (info, file, h, prev, split);

          if (!split)
            {
              // Once a writable section has joined, the run counts as writable, and later writable
              // sections no longer split it.
              writable |= h_writable;
              executable |= (h->flags & CODE) != 0;
            }
          else
            {
              if (!close_run (i))
                return false;
              run_start = i;
              writable = h_writable;
              executable = (h->flags & CODE) != 0;
            }
          prev = h;
          prev_size = size_of (h);
        }
      (void) executable;
      // A lone .tbss at the end gets no load segment of its own.
      bool lone_tbss = count - run_start == 1 && (sorted[run_start]->flags & THREAD_LOCAL) != 0
                       && (sorted[run_start]->flags & LOAD) == 0;
      if (!lone_tbss && !close_run (count))
        return false;
    }

  asection *dynamic = oxel_lookup_section (file, ".dynamic");
  if (dynamic != nullptr && (dynamic->flags & LOAD) != 0)
    {
      elf_segment_entry *m = _oxel_elf_new_dynamic_entry (file, dynamic);
      if (m == nullptr)
        return false;
      append (&tail, m);
    }

  // The note and TLS pass must run first because it finds the section where the GNU_MBIND loop
  // starts, and the relro pass needs the finished PT_LOAD entries in MAP.
  asection *first_mbind = nullptr;
  if (!append_note_and_tls_segments (file, &tail, &first_mbind)
      || !append_gnu_segments (file, info, paged, first_mbind, &tail)
      || !append_relro_segment (file, info, map, &tail))
    return false;

  *map_out = map;
  return true;
}
}

// A qsort comparison over pointers to sections, ordering by load address and then by virtual
// address. The remaining keys settle ties between sections at the same address, where empty and
// zero-filled sections meet those with contents.
int
_oxel_elf_section_sort_order (const void *a, const void *b)
{
  const asection *x = *static_cast<asection *const *> (a);
  const asection *y = *static_cast<asection *const *> (b);
  if (x->lma != y->lma)
    return x->lma < y->lma ? -1 : 1;
  if (x->vma != y->vma)
    return x->vma < y->vma ? -1 : 1;
  // Zero-filled sections with a size go after the others at the same address, since a segment's
  // file bytes must come before its zero-filled part. Thread-local ones are exempt.
  bool x_end = (x->flags & (LOAD | THREAD_LOCAL)) == 0 && x->size != 0;
  bool y_end = (y->flags & (LOAD | THREAD_LOCAL)) == 0 && y->size != 0;
  if (x_end != y_end)
    return x_end ? 1 : -1;
  // Smaller loaded sizes come first, so an empty section precedes the one that really occupies the
  // address; a section that is not loaded counts as zero.
  oxel_size_type xs = (x->flags & LOAD) != 0 ? x->size : 0;
  oxel_size_type ys = (y->flags & LOAD) != 0 ? y->size : 0;
  if (xs != ys)
    return xs < ys ? -1 : 1;
  return (x->writer_index > y->writer_index) - (x->writer_index < y->writer_index);
}

elf_segment_entry *
_oxel_elf_new_dynamic_entry (oxel *file, asection *dynamic)
{
  return one_section_entry (file, PT_DYNAMIC, dynamic);
}

// Estimates the bytes the program headers will take, before any map exists, because section
// addresses depend on room being left for them. An output with .interp, .dynamic, relro,
// .eh_frame_hdr and stack flags counts 2+2+1+1+1+1 = 8 headers, or 448 bytes at 56 bytes each. It
// may also raise section alignments.
oxel_size_type
get_program_header_size (oxel *file, oxel_link_info *info)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  // Starts from two load segments, the usual case of one for code and one for data.
  int count = 2;

  asection *interp = oxel_lookup_section (file, ".interp");
  // Two more, for the PT_PHDR and PT_INTERP pair that make_default_map creates under the same
  // condition.
  if (interp != nullptr && (interp->flags & LOAD) != 0 && interp->size != 0)
    count += 2;
  if (oxel_lookup_section (file, ".dynamic") != nullptr)
    count++;
  if (info != nullptr && info->relro)
    count++;
  if (link_eh_frame_hdr (file, info) != nullptr)
    count++;
  if (out != nullptr && out->sframe_section != nullptr)
    count++;
  if (out != nullptr && out->stack_flags != 0)
    count++;
  asection *property = oxel_lookup_section (file, ".note.gnu.property");
  if (property != nullptr && property->size != 0)
    count++;

  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (is_note_run_member (s))
      {
        count++;
        while (s->next != nullptr && is_note_run_member (s->next) && s->next->align_log2 == s->align_log2)
          s = s->next;
      }
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if ((s->flags & THREAD_LOCAL) != 0)
      {
        count++;
        break;
      }

  if ((file->flags & D_PAGED) != 0 && (od->flag_word & ELF_OBJECT_USES_MBIND) != 0)
    {
      unsigned page_log2 = oxel_ceil_log2 (_oxel_elf_link_common_page_size (file, info));
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          const elf_section_data *d = oxel_elf_section_data (s);
          if (d == nullptr || (d->this_hdr.sh_flags & SHF_GNU_MBIND) == 0)
            continue;
          if (d->this_hdr.sh_info > 4096)
            {
              _oxel_report_error ("%pB: GNU_MBIND section `%pA' has invalid sh_info field: %d", file, s,
                                  (int) d->this_hdr.sh_info);
              continue;
            }
          // This changes the section itself: with a common page size of 0x1000, an align_log2 of 4
          // becomes 12, so that the section can start a page of its own segment. A larger
          // alignment is left alone.
          if (s->align_log2 < page_log2)
            s->align_log2 = page_log2;
          count++;
        }
    }

  // Targets with segments of their own add them to the count here; -1 signals failure and aborts.
  if (bed->extra_phdr_count != nullptr)
    {
      int extra = bed->extra_phdr_count (file, info);
      if (extra == -1)
        OXEL_ABORT ();
      count += extra;
    }
  return (oxel_size_type) count * bed->s->program_header_bytes;
}

// A page size given by the link wins, and zero there means unset, so the backend's default
// applies. The common page size below works the same way.
uint64_t
_oxel_elf_link_max_page_size (oxel *file, const oxel_link_info *info)
{
  if (info != nullptr && info->max_page_size != 0)
    return info->max_page_size;
  return get_elf_backend_data (file)->max_page_size;
}

uint64_t
_oxel_elf_link_common_page_size (oxel *file, const oxel_link_info *info)
{
  if (info != nullptr && info->common_page_size != 0)
    return info->common_page_size;
  return get_elf_backend_data (file)->common_page_size;
}

bool
_oxel_elf_build_segment_map (oxel *file, oxel_link_info *info, bool *need_layout)
{
  (void) need_layout;
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_output_data *out = output_of (file);

  bool built_here = false;
  // A map that is already there, from _oxel_elf_record_phdr for instance, replaces the default one
  // entirely; the two are never merged.
  if (out->segment_map == nullptr && file->sections != nullptr)
    {
      elf_segment_entry *map = nullptr;
      if (!make_default_map (file, info, &map))
        return false;
      out->segment_map = map;
      built_here = true;
    }

  // Drops sections that are excluded, or not allocated in a PT_LOAD, by packing the kept pointers
  // to the front of the same array. LINK points at the pointer to the current entry, so unlinking
  // an entry needs no special case for the head.
  for (elf_segment_entry **link = &out->segment_map; *link != nullptr;)
    {
      elf_segment_entry *m = *link;
      unsigned kept = 0;
      for (unsigned i = 0; i < m->nsections; i++)
        {
          asection *s = m->sections[i];
          if ((s->flags & EXCLUDE) != 0 || (m->p_type == PT_LOAD && (s->flags & ALLOC) == 0))
            continue;
          m->sections[kept++] = s;
        }
      m->nsections = kept;
      // An emptied PT_LOAD goes away unless it holds the program headers. In a link whose map was
      // supplied from outside, even an empty one stays, because it was asked for explicitly.
      if ((info == nullptr || built_here) && m->p_type == PT_LOAD && kept == 0 && !m->has_phdrs)
        *link = m->next;
      else
        link = &m->next;
    }

  // The backend edits the map after the filter and before the count, so the size below includes
  // any entries it adds or removes.
  if (bed->edit_segment_map != nullptr && !bed->edit_segment_map (file, info))
    return false;

  unsigned entries = 0;
  for (elf_segment_entry *m = out->segment_map; m != nullptr; m = m->next)
    entries++;
  out->program_header_size = (oxel_size_type) entries * bed->s->program_header_bytes;
  return true;
}

Elf_Internal_ProgramHeader *
_oxel_elf_segment_of_section (oxel *file, asection *section)
{
  elf_object_data *od = oxel_elf_object_data (file);
  if (od->output == nullptr || od->program_headers == nullptr)
    return nullptr;
  // Map entries and program headers run in parallel, so an entry's position in the list is the
  // index of its header. The first match wins: in a default map .interp yields PT_INTERP, which
  // comes before the PT_LOAD that also covers it.
  unsigned position = 0;
  for (elf_segment_entry *m = od->output->segment_map; m != nullptr; m = m->next, position++)
    for (unsigned i = m->nsections; i-- > 0;)
      if (m->sections[i] == section)
        return position < od->file_header.e_phnum ? &od->program_headers[position] : nullptr;
  return nullptr;
}

bool
_oxel_elf_record_phdr (oxel *file, unsigned long type, bool flags_valid, flagword flags, bool address_valid,
                       oxel_vma physical_address, bool includes_file_header, bool includes_program_headers,
                       unsigned int count, asection **sections)
{
  // A file without ELF output data has no map to record into, and that counts as success.
  elf_object_data *od = oxel_elf_object_data (file);
  if (od == nullptr || od->output == nullptr)
    return true;
  elf_segment_entry *m = new_entry (file, count);
  if (m == nullptr)
    return false;
  unsigned opb = oxel_octets_per_byte_for_machine (oxel_arch_of (file), oxel_mach_of (file));
  m->p_type = type;
  m->p_flags = flags;
  m->flags_given = flags_valid;
  // The address comes in target units but is stored in octets: with two octets per unit, 0x100 is
  // stored as 0x200.
  m->p_paddr = physical_address * (opb == 0 ? 1 : opb);
  m->paddr_given = address_valid;
  m->has_file_header = includes_file_header;
  m->has_phdrs = includes_program_headers;
  m->nsections = count;
  if (count != 0)
    memcpy (m->sections, sections, count * sizeof (asection *));
  // Entries go at the end, so the headers keep the order in which they were recorded.
  elf_segment_entry **tail = &od->output->segment_map;
  while (*tail != nullptr)
    tail = &(*tail)->next;
  *tail = m;
  return true;
}
