// Opening CTF where it usually lives: the ".ctf" section of an object file,
// whose symbol-type sections refer to that file's symbol table (".symtab"
// with ".strtab", or ".dynsym" with ".dynstr" for a dictionary that says
// so). A path or descriptor may also name a raw dictionary or a CTF
// archive. Every opener answers an archive handle carrying the CTF with the
// matching symbol and string tables; the handle owns what was read for it.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elf-common.h"
#include "meridian-internal.h"
#include "oxel-link.h"
#include "oxel.h"

namespace
{
// Callers write "return fail (errp, code)" so that every error path is one statement; a caller
// that passes a null errp simply loses the code.
ctf_archive_handle_t *
fail (int *errp, int err)
{
  if (errp)
    *errp = err;
  return nullptr;
}

// The library's last error is read here, so call this before anything else can replace it. Callers
// see one fixed code, and the detail survives only in the queued diagnostic.
ctf_archive_handle_t *
fail_oxel (int *errp, const char *what)
{
  ctf_record_diagnostic (nullptr, 0, CTF_ERR_NOT_CTF_OR_ELF, "ctf_oxelopen(): %s: %s", what,
                         oxel_error_text (oxel_last_error ()));
  return fail (errp, CTF_ERR_NOT_CTF_OR_ELF);
}

// Takes void * so that it fits the handle's ctfi_file_close hook. A failed close has no caller to
// return to, hence only a diagnostic.
void
close_object (void *file)
{
  if (!oxel_close_without_writing (static_cast<oxel *> (file)))
    ctf_record_diagnostic (nullptr, 0, 0, "cannot close OXEL: %s", oxel_error_text (oxel_last_error ()));
}

// The section named NAME read whole into a heap buffer, or null.
oxel_byte *
section_by_name (oxel *file, const char *name, uint64_t *size)
{
  asection *sect = oxel_lookup_section (file, name);
  if (!sect)
    return nullptr;
  oxel_byte *buf = nullptr;
  if (!oxel_malloc_and_get_section (file, sect, &buf))
    {
      // The buffer starts null, so this is harmless whether or not the failed read allocated it.
      free (buf);
      return nullptr;
    }
  *size = sect->size;
  return buf;
}
}

ctf_archive_handle_t *
ctf_oxelopen_ctfsect (oxel *file, const ctf_section_view_t *ctfsect, int *errp)
{
  ctf_debug_init ();
  if (!ctfsect || !ctfsect->data)
    return fail_oxel (errp, "CTF section is NULL");

  size_t first_size;
  const unsigned char *first = ctf_arc_first_dict_image_sized (ctfsect, &first_size);
  // Byte 3 is the preamble's flags byte. The size test must come first, because a truncated
  // section may not reach that far. A single byte reads the same in either byte order.
  bool dynstr = first_size >= sizeof (ctf_preamble_t) && (first[3] & CTF_F_DYNSTR);
  const char *symname = dynstr ? ".dynsym" : ".symtab", *strname = dynstr ? ".dynstr" : ".strtab";

  ctf_section_view_t symv = {}, strv = {};
  unsigned char *symdata = nullptr;
  oxel_byte *strdata = nullptr;
  bool have_sym = false, have_str = false;
  // For other object formats this stays null, hdr stays null too, and control falls to the lookup
  // by section name below.
  elf_object_data *data = file->vector->flavour == OXEL_FLAVOUR_ELF ? oxel_elf_object_data (file) : nullptr;
  Elf_Internal_Shdr *hdr = nullptr;
  if (data)
    hdr = dynstr ? &data->dynsym_header : &data->symtab_header;
  if (hdr && hdr->sh_size != 0 && hdr->sh_entsize != 0)
    {
      // These are the sizes of an ELF symbol entry: 24 bytes in 64-bit files, 16 in 32-bit ones.
      uint64_t class_size = data->file_header.e_ident[EI_CLASS] == ELFCLASS64 ? 24 : 16;
      if (hdr->sh_entsize != class_size)
        {
          ctf_record_diagnostic (nullptr, 0, CTF_ERR_SYMTAB_ENTSIZE,
                                 "ctf_oxelopen(): %s: entries of %lu bytes, not %lu", symname,
                                 (unsigned long) hdr->sh_entsize, (unsigned long) class_size);
          return fail (errp, CTF_ERR_SYMTAB_ENTSIZE);
        }
      // A table the file cannot hold is not read (or allocated for).
      ufile_ptr limit = oxel_file_size (file);
      // The offset is compared first so that the subtraction cannot wrap. With a limit of 1000, an
      // offset of 900 and a size of 200, 200 exceeds the 100 bytes left and the table is refused.
      // A limit of 0 skips the check.
      if (limit != 0 && (hdr->sh_offset > limit || hdr->sh_size > limit - hdr->sh_offset))
        return fail_oxel (errp, "cannot read symbol table");
      // Division drops a trailing partial entry: 100 bytes of 24-byte entries give 4 entries, and
      // 96 bytes are read.
      size_t count = hdr->sh_size / hdr->sh_entsize;
      size_t bytes = count * hdr->sh_entsize;
      if (!(symdata = static_cast<unsigned char *> (malloc (bytes ? bytes : 1))))
        return fail_oxel (errp, "cannot malloc symbol table");
      // The raw entries land in symdata, which is what the CTF reader gets. The converted array
      // returned here serves only to show success and is then discarded.
      Elf_Internal_Sym *isyms = oxel_elf_get_elf_syms (file, hdr, count, 0, nullptr, symdata, nullptr);
      // Symbols read from a file without section headers have no raw
      // entries to hand over.
      bool from_dynamic = data->dt_symbol_count != 0;
      if (!isyms || from_dynamic)
        {
          if (isyms && !from_dynamic)
            free (isyms);
          free (symdata);
          return fail_oxel (errp, "cannot read symbol table");
        }
      free (isyms);
      symv = {symname, symdata, bytes, hdr->sh_entsize};
      have_sym = true;
      // The symbol table's link names its own string table, so names match even if several exist.
      // The index is checked before it is used on section_headers.
      if (hdr->sh_link != 0 && hdr->sh_link < data->section_count && data->section_headers)
        {
          // These strings are never freed here: strdata stays null, so ctfi_free_strsect ends up
          // false.
          const char *strs = oxel_elf_load_string_table (file, hdr->sh_link);
          if (!strs)
            {
              free (symdata);
              return fail_oxel (errp, "cannot read string table");
            }
          strv = {strname, strs, data->section_headers[hdr->sh_link]->sh_size, 1};
          have_str = true;
        }
    }
  else
    {
      uint64_t size = 0;
      // Without a usable symbol table, the strings are still offered alone. This copy is on the
      // heap and passes to the handle.
      if ((strdata = section_by_name (file, strname, &size)))
        {
          strv = {strname, strdata, size, 1};
          have_str = true;
        }
    }

  // Symbols whose names cannot be read are no use: without a string table
  // the dictionary is opened without them.
  int err = 0;
  ctf_archive_handle_t *arc
    = ctf_arc_bufopen (ctfsect, have_sym && have_str ? &symv : nullptr, have_str ? &strv : nullptr, &err);
  if (!arc)
    {
      // The handle takes ownership only on success, so both buffers are still ours here; either
      // may be null.
      free (symdata);
      free (strdata);
      return fail (errp, err);
    }
  // When no string table was found, the symbols were not passed on and nothing refers to them, so
  // they go now.
  if (have_sym && have_str)
    arc->ctfi_free_symsect = true;
  else
    free (symdata);
  arc->ctfi_free_strsect = strdata != nullptr;
  // The raw entries keep the object file's byte order, which may differ from the host's.
  ctf_arc_set_symbol_order (arc, file->vector->data_byte_order == OXEL_ENDIAN_LITTLE);
  return arc;
}

ctf_archive_handle_t *
ctf_oxelopen (oxel *file, int *errp)
{
  ctf_debug_init ();
  asection *sect = oxel_lookup_section (file, ".ctf");
  if (!sect)
    return fail (errp, CTF_ERR_NO_CTF_IN_FILE);
  oxel_byte *buf = nullptr;
  if (!oxel_malloc_and_get_section (file, sect, &buf))
    {
      free (buf);
      ctf_record_diagnostic (nullptr, 0, CTF_ERR_NOT_CTF_OR_ELF, "ctf_oxelopen(): cannot malloc CTF section: %s",
                             oxel_error_text (oxel_last_error ()));
      return fail (errp, CTF_ERR_NOT_CTF_OR_ELF);
    }
  ctf_section_view_t view = {".ctf", buf, sect->size, 1};
  ctf_archive_handle_t *arc = ctf_oxelopen_ctfsect (file, &view, errp);
  if (!arc)
    {
      // The callee frees only the tables it read itself; the CTF buffer remains this function's
      // until the handle takes it below.
      free (buf);
      return nullptr;
    }
  arc->ctfi_data = buf;
  return arc;
}

ctf_archive_handle_t *
ctf_open_descriptor (int fd, const char *filename, const char *target, int *errp)
{
  ctf_debug_init ();
  struct stat st;
  if (fstat (fd, &st) < 0)
    return fail (errp, errno);
  unsigned char head[8];
  ssize_t got = ctf_read_fully (fd, head, 4, 0);
  if (got < 0)
    return fail (errp, errno);
  if (got == 0)
    return fail (errp, CTF_ERR_NOT_CTF_OR_ELF);

  uint16_t magic;
  memcpy (&magic, head, 2);
  if (got == 4 && (magic == CTF_MAGIC || magic == CTF_MAGIC_SWAPPED))
    {
      // A raw dictionary: read in place from a private mapping, which the
      // dictionary unmaps when it closes.
      size_t size = (size_t) st.st_size;
      void *map = ctf_map_file (size, 0, fd);
      if (!map)
        return fail (errp, errno);
      ctf_section_view_t view = {".ctf", map, size, 1};
      int err = 0;
      ctf_dictionary_t *fp = ctf_bufopen (&view, nullptr, nullptr, &err);
      if (!fp)
        {
          ctf_unmap_file (map, size);
          return fail (errp, err);
        }
      // Recorded only once the open has succeeded; before that, the error path above does the
      // unmapping.
      fp->ctf_data_mmapped = map;
      fp->ctf_data_mmapped_len = size;
      return ctf_new_archive_handle (0, 0, nullptr, 0, fp, nullptr, nullptr, errp);
    }

  got = ctf_read_fully (fd, head, 8, 0);
  if (got < 0)
    return fail (errp, errno);
  uint64_t amagic = 0;
  // Assembled from the last byte down, so the value is little-endian on any host: bytes 01 02
  // followed by zeros give 0x0201.
  for (int i = 7; i >= 0; i--)
    amagic = amagic << 8 | head[i];
  if (got == 8 && amagic == CTFA_MAGIC)
    {
      size_t size;
      // This call reports its own error through errp, hence the plain null return.
      unsigned char *image = ctf_arc_open_fd (fd, filename, &size, errp);
      if (!image)
        return nullptr;
      return ctf_new_archive_handle (1, 1, image, size, nullptr, nullptr, nullptr, errp);
    }

  const char *shown = filename ? filename : "(unknown file)";
  // The object gets its own descriptor, so closing it later leaves the caller's fd open.
  int copy = dup (fd);
  if (copy < 0)
    return fail (errp, errno);
  oxel *file = oxel_fdopenr (shown, target, copy);
  if (!file)
    {
      ctf_record_diagnostic (nullptr, 0, CTF_ERR_NOT_CTF_OR_ELF, "cannot open OXEL from %s: %s", shown,
                             oxel_error_text (oxel_last_error ()));
      return fail (errp, CTF_ERR_NOT_CTF_OR_ELF);
    }
  file->cacheable = 1;
  if (!oxel_probe_format (file, OXEL_KIND_OBJECT))
    {
      // Saved first, since the diagnostic and the close could change it before the code is chosen
      // below.
      oxel_error_type oerr = oxel_last_error ();
      ctf_record_diagnostic (nullptr, 0, CTF_ERR_NOT_CTF_OR_ELF, "OXEL format problem in %s: %s", shown,
                             oxel_error_text (oerr));
      close_object (file);
      return fail (errp, oerr == OXEL_ERROR_FORMAT_AMBIGUOUS ? CTF_ERR_AMBIGUOUS_TARGET : CTF_ERR_NOT_CTF_OR_ELF);
    }
  ctf_archive_handle_t *arc = ctf_oxelopen (file, errp);
  if (!arc)
    {
      close_object (file);
      return nullptr;
    }
  // The object must outlive this call, because the handle may point at strings the object holds.
  // Closing it is now the handle's job.
  arc->ctfi_file = file;
  arc->ctfi_file_close = close_object;
  return arc;
}

ctf_archive_handle_t *
ctf_open_file (const char *path, const char *target, int *errp)
{
  ctf_debug_init ();
  int fd = open (path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail (errp, errno);
  ctf_archive_handle_t *arc = ctf_open_descriptor (fd, path, target, errp);
  // Closed on success as well: a mapping survives the close, and an object file reads through its
  // duplicate.
  close (fd);
  return arc;
}

// The content decides what is opened, so a raw dictionary or an object file is accepted here too.
ctf_archive_handle_t *
ctf_open_archive_file (const char *path, int *errp)
{
  return ctf_open_file (path, nullptr, errp);
}
