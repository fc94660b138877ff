// CTF archives: several named dictionaries in one image. The image is a
// header of five little-endian 64-bit words (magic, data model, count,
// name-table offset, dictionary-area offset), an entry of two words (name
// offset, dictionary offset) per member sorted by name, the dictionary area
// (per member a length word counting itself and the image, the image, and
// padding to 8) and the name table. The handle wraps an archive or a single
// dictionary alike, opens members by name with their parent attached, and
// caches what it opened and which member types which symbol.
//
// Every offset, count and length word of an archive is checked against the
// image before anything is read through it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "meridian-internal.h"

namespace
{
// Five 8-byte words make up the header, so entry i starts at byte 40 + 16 * i.
inline constexpr size_t header_size = 40;

// Assembles the word byte by byte from the highest address down, so neither the alignment of P nor
// the host's byte order matters. Bytes 48 01 followed by six zeros give 0x148, or 328.
uint64_t
get_le64 (const unsigned char *p)
{
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--)
    v = v << 8 | p[i];
  return v;
}

void
put_le64 (unsigned char *p, uint64_t v)
{
  for (int i = 0; i < 8; i++)
    p[i] = (unsigned char) (v >> (8 * i));
}

// The not-found marker of the symbol caches.
ctf_dictionary_t not_found_marker;
// Only this address is ever compared; the dictionary behind it is never looked into or closed.
// Code that reads a symbol cache must test for it before using the entry as a dictionary.
ctf_dictionary_t *const not_found = &not_found_marker;

// Gives ctf_dict_close the signature the member cache needs for its value destructor, so
// destroying that hash drops the one reference it holds on each dictionary.
void
close_dict (void *fp)
{
  ctf_dict_close (static_cast<ctf_dictionary_t *> (fp));
}

// Whether IMAGE of SIZE bytes is an archive whose header, entries, names and
// members all lie inside it; the magic is the caller's to check. WHY names
// the first fault.
bool
archive_is_sound (const unsigned char *image, size_t size, const char **why)
{
  if (size < header_size)
    return *why = "shorter than its header", false;
  uint64_t count = get_le64 (image + 16), names = get_le64 (image + 24), ctfs = get_le64 (image + 32);
  // Dividing the space left, instead of multiplying the count, keeps a huge count from wrapping.
  // An image of 72 bytes has room for (72 - 40) / 16 = 2 entries, so a count of 3 is refused.
  if (count > (size - header_size) / 16)
    return *why = "member count exceeds the archive", false;
  // These bounds must come before the loop, whose subtractions size - names and size - ctfs would
  // otherwise wrap. 16 * count cannot overflow here because the count has already been limited.
  if (names > size || ctfs > size || ctfs < header_size + 16 * count)
    return *why = "name table or dictionary area outside the archive", false;
  for (uint64_t i = 0; i < count; i++)
    {
      const unsigned char *e = image + header_size + 16 * i;
      uint64_t name = get_le64 (e), off = get_le64 (e + 8);
      // A name has to start inside the image and also end there with a NUL, since the lookups
      // later run strcmp on it with no length.
      if (name >= size - names || !memchr (image + names + name, '\0', size - names - name))
        return *why = "member name outside the archive", false;
      // At least 8 bytes must remain at the offset, or the length word itself could not be read.
      if (off > size - ctfs || size - ctfs - off < 8)
        return *why = "member outside the archive", false;
      uint64_t len = get_le64 (image + ctfs + off);
      // The length word counts its own 8 bytes, so anything smaller is impossible and would wrap
      // in the subtraction. A word of 108 stands for an image of 100 bytes, which must fit in what
      // follows the word.
      if (len < 8 || len - 8 > size - ctfs - off - 8)
        return *why = "member length exceeds the archive", false;
    }
  return true;
}

// A decoded entry. Both pointers point into the archive image and own nothing, so they are good
// only as long as the image stays in place.
struct member
{
  const char *name;
  const unsigned char *image;
  size_t size;
};

member
member_at (const ctf_archive_handle_t *arc, uint64_t i)
{
  const unsigned char *a = arc->ctfi_archive;
  const unsigned char *e = a + header_size + 16 * i;
  const unsigned char *start = a + get_le64 (a + 32) + get_le64 (e + 8);
  return {reinterpret_cast<const char *> (a + get_le64 (a + 24) + get_le64 (e)), start + 8,
          (size_t) (get_le64 (start) - 8)};
}

uint64_t
member_count (const ctf_archive_handle_t *arc)
{
  return get_le64 (arc->ctfi_archive + 16);
}

// Treats a section without a name or without data as absent. The zeroed section views of a handle
// that was given none therefore become null here.
const ctf_section_view_t *
view_or_null (const ctf_section_view_t *v)
{
  return v && v->name && v->data ? v : nullptr;
}

// Declared ahead because the two functions call each other: open_member fetches a parent through
// the cache, and cached_dict opens what the cache lacks.
ctf_dictionary_t *cached_dict (ctf_archive_handle_t *arc, const char *name, int *errp, int depth);

// Opens member NAME; DEPTH counts the parents being opened for children
// (a parent is not given a parent of its own, so that names that point at
// one another cannot recurse).
ctf_dictionary_t *
open_member (ctf_archive_handle_t *arc, const ctf_section_view_t *symsect, const ctf_section_view_t *strsect,
             const char *name, int *errp, int depth)
{
  if (!name)
    name = ".ctf";
  symsect = view_or_null (symsect);
  strsect = view_or_null (strsect);
  // A handle on a single dictionary knows it only as ".ctf" and ignores the sections passed in.
  // The caller gets a new reference to the same dictionary, not a second copy.
  if (!arc->ctfi_is_archive)
    {
      if (strcmp (name, ".ctf") != 0)
        return ctf_fail_open (errp, CTF_ERR_ARCHIVE_NO_NAME);
      ctf_dict_add_ref (arc->ctfi_dict);
      return arc->ctfi_dict;
    }
  ctf_dprintf ("ctf_dict_open_internal(%s): opening\n", name);
  uint64_t lo = 0, hi = member_count (arc);
  member m = {};
  bool found = false;
  // Binary search over the half-open range [lo, hi), which relies on the entries being in strcmp
  // order as write_archive sorts them. With five members the first probe is 2, and a name that
  // sorts before all of them goes on to 1 and then 0 before the range is empty.
  while (lo < hi)
    {
      uint64_t mid = lo + (hi - lo) / 2;
      m = member_at (arc, mid);
      int c = strcmp (name, m.name);
      if (c == 0)
        {
          found = true;
          break;
        }
      if (c < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
  if (!found)
    return ctf_fail_open (errp, CTF_ERR_ARCHIVE_NO_NAME);
  // Works back from the image pointer to the offset stored in the entry: take off the length word,
  // the start of the archive and the start of the dictionary area.
  ctf_dprintf ("ctf_dict_open_by_offset(%lu): opening\n",
               (unsigned long) (m.image - 8 - arc->ctfi_archive - get_le64 (arc->ctfi_archive + 32)));
  ctf_section_view_t sect = {".ctf", m.image, m.size, 1};
  int err = 0;
  // A symbol table goes only with its string table, without which its
  // names could not be read.
  ctf_dictionary_t *fp = ctf_bufopen (&sect, strsect ? symsect : nullptr, strsect, &err);
  if (!fp)
    return ctf_fail_open (errp, err);
  // A model the archive does not know leaves the member's own.
  ctf_set_model (fp, (int) get_le64 (arc->ctfi_archive + 8));
  // Clears whatever error a refused model left behind, so that the caller does not take it for a
  // failure of the open.
  fp->ctf_errno = 0;
  // A negative value means nobody has stated the byte order of the symbol table, and the
  // dictionary then keeps its own setting.
  if (arc->ctfi_symsect_little_endian >= 0)
    ctf_symsect_endianness (fp, arc->ctfi_symsect_little_endian);
  fp->ctf_archive = arc;
  // Members opened after the first cached one point to that one for symbol lookups. The reference
  // taken here keeps it alive even if the handle's caches are flushed while this member is still
  // open.
  if (arc->ctfi_crossdict_cache && arc->ctfi_crossdict_cache != fp)
    {
      fp->ctf_symcache_fp = arc->ctfi_crossdict_cache;
      ctf_dict_add_ref (fp->ctf_symcache_fp);
    }
  // Only a child that names a parent and has none attached gets one, taken from the same archive.
  // A parent name the archive does not contain is no error: the child is returned without a
  // parent. Any other failure to open the parent fails the whole open.
  if ((fp->ctf_flags & LCTF_CHILD) && fp->ctf_parname && !fp->ctf_parent && depth == 0)
    {
      ctf_dictionary_t *parent = cached_dict (arc, fp->ctf_parname, &err, depth + 1);
      if (parent)
        {
          int rc = ctf_attach_parent (fp, parent);
          // The error has to be read now, because it lives in the child, which is closed before it
          // is reported.
          int aerr = fp->ctf_errno;
          // Drops only the reference cached_dict handed out; the member cache still holds its own.
          ctf_dict_close (parent);
          if (rc < 0)
            {
              ctf_dict_close (fp);
              return ctf_fail_open (errp, aerr);
            }
        }
      else if (err != CTF_ERR_ARCHIVE_NO_NAME)
        {
          ctf_dict_close (fp);
          return ctf_fail_open (errp, err);
        }
    }
  return fp;
}

// Returns the dictionary for NAME with a reference for the caller, opening it with the handle's
// own sections on first use. The reference from the open itself passes to the cache, which gives
// it up in ctf_arc_flush_caches. Repeated calls thus return the same dictionary.
ctf_dictionary_t *
cached_dict (ctf_archive_handle_t *arc, const char *name, int *errp, int depth)
{
  if (!name)
    name = ".ctf";
  if (arc->ctfi_dicts)
    if (auto *fp = static_cast<ctf_dictionary_t *> (ctf_hash_lookup (arc->ctfi_dicts, name)))
      {
        ctf_dict_add_ref (fp);
        return fp;
      }
  int err = 0;
  ctf_dictionary_t *fp = open_member (arc, &arc->ctfi_symsect, &arc->ctfi_strsect, name, &err, depth);
  if (!fp)
    return ctf_fail_open (errp, err);
  // Tested only after the open, since opening a child may have cached its parent and created the
  // table on the way.
  if (!arc->ctfi_dicts
      && !(arc->ctfi_dicts = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, close_dict)))
    {
      ctf_dict_close (fp);
      return ctf_fail_open (errp, ENOMEM);
    }
  // The table frees its keys, so it needs a copy that does not depend on the caller's string or on
  // the archive image.
  char *copy = strdup (name);
  if (!copy || ctf_hash_insert (arc->ctfi_dicts, copy, fp) < 0)
    {
      free (copy);
      ctf_dict_close (fp);
      return ctf_fail_open (errp, ENOMEM);
    }
  // The first dictionary to enter the cache serves the later ones. No reference is counted for
  // this pointer: the table's own keeps it valid, so the two must be cleared together.
  if (!arc->ctfi_crossdict_cache)
    arc->ctfi_crossdict_cache = fp;
  ctf_dict_add_ref (fp);
  return fp;
}

// The messages of a failed archive write go to the first dictionary, or to
// the global queue without one.
int
write_failed (ctf_dictionary_t **fps, size_t count, int err, const char *what)
{
  ctf_record_diagnostic (count ? fps[0] : nullptr, 0, err, "%s", what);
  return err;
}

// Writes all N bytes or fails with errno set. Short writes are continued, an interrupted call is
// repeated, and a write that accepts nothing becomes EIO so that the loop cannot spin forever.
bool
write_all (int fd, const void *buf, size_t n)
{
  auto *p = static_cast<const unsigned char *> (buf);
  while (n > 0)
    {
      ssize_t w = write (fd, p, n);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        {
          if (w == 0)
            errno = EIO;
          return false;
        }
      p += w;
      n -= (size_t) w;
    }
  return true;
}
}

namespace
{
// Writes the archive to FD; NAME is what the messages call the file.
int
write_archive (int fd, const char *name, ctf_dictionary_t **fps, size_t count, const char **names, size_t threshold)
{
  ctf_dprintf ("Writing CTF archive with %lu files\n", (unsigned long) count);
  // Rules out a wrapped headersz in the sum below.
  if (count > (SIZE_MAX - header_size) / 16)
    return write_failed (fps, count, EOVERFLOW, "ctf_arc_write(): too many dictionaries");
  size_t headersz = header_size + 16 * count;
  ctf_dprintf ("headersz is %lu\n", (unsigned long) headersz);

  static const unsigned char zero[8] = {};
  // Writing the last header byte first makes the file long enough for the mapping, since touching
  // a mapped page beyond the end of a file raises SIGBUS. It also leaves the file position at
  // headersz, exactly where the first member belongs.
  if (lseek (fd, (off_t) headersz - 1, SEEK_SET) < 0 || !write_all (fd, zero, 1))
    return write_failed (fps, count, errno, "ctf_arc_write(): cannot extend file while writing");
  void *map = mmap (nullptr, headersz, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED)
    return write_failed (fps, count, errno, "ctf_arc_write(): cannot mmap");
  auto *hdr = static_cast<unsigned char *> (map);
  // Leaves through here while the header is still mapped. ERR is passed by value, so the errno of
  // the failed call is picked up before munmap can change it.
  auto fail = [&] (int err, const char *what) {
    munmap (map, headersz);
    return write_failed (fps, count, err, what);
  };
  put_le64 (hdr, CTFA_MAGIC);
  // One data model is recorded for the whole archive, that of the first dictionary, or 0 if there
  // is none.
  put_le64 (hdr + 8, count ? (uint64_t) ctf_get_model (fps[0]) : 0);
  put_le64 (hdr + 16, count);
  put_le64 (hdr + 32, headersz);

  size_t namesz = 0;
  for (size_t i = 0; i < count; i++)
    namesz += strlen (names[i]) + 1;
  std::unique_ptr<char, decltype (&free)> nametbl (static_cast<char *> (malloc (namesz ? namesz : 1)), free);
  if (!nametbl)
    return fail (ENOMEM, "ctf_arc_write(): error writing named CTF to archive");

  // Offsets as they will stand in the archive, kept in the caller's order until the sort. The name
  // offset is relative to the name table and the other to the dictionary area.
  struct entry
  {
    uint64_t name, off;
  };
  std::vector<entry> entries (count);
  size_t nameoff = 0;
  for (size_t i = 0; i < count; i++)
    {
      size_t n = strlen (names[i]) + 1;
      memcpy (nametbl.get () + nameoff, names[i], n);
      entries[i].name = nameoff;
      nameoff += n;

      // Reserves the length word with zeros, because the size of the image is known only after it
      // has been written. The steps here depend on ctf_compress_write moving the file position on
      // by what it writes.
      off_t start = lseek (fd, 0, SEEK_CUR);
      if (start < 0 || !write_all (fd, zero, 8))
        return fail (errno, "ctf_arc_write(): cannot determine file position while writing to archive");
      if (ctf_compress_write (fps[i], fd, threshold) < 0)
        {
          // The code can be one of the library's own or a plain errno value; CTF_ERR_FIRST divides
          // the two and selects the message.
          int err = ctf_last_error (fps[i]);
          if (err >= CTF_ERR_FIRST)
            return fail (err, "ctf_arc_write(): cannot write CTF file to archive");
          return fail (err, "ctf_arc_write(): cannot determine file position while writing to archive");
        }
      off_t end = lseek (fd, 0, SEEK_CUR);
      unsigned char len[8];
      // Goes back to fill in the length, then moves on to the next multiple of 8. With two members
      // headersz is 72; a first image of 100 bytes ends at 180, so its length word is 108, and the
      // second member starts at 184 with offset 184 - 72 = 112.
      put_le64 (len, (uint64_t) (end - start));
      if (end < 0 || lseek (fd, start, SEEK_SET) < 0 || !write_all (fd, len, 8)
          || lseek (fd, (end + 7) & ~(off_t) 7, SEEK_SET) < 0)
        return fail (errno, "ctf_arc_write(): cannot determine file position while writing to archive");
      entries[i].off = (uint64_t) start - headersz;
    }

  // Sorts indexes instead of the entries, so names and images stay in the order they were written
  // and only the entry table is in name order. open_member's binary search needs this strcmp
  // order.
  std::vector<size_t> order (count);
  for (size_t i = 0; i < count; i++)
    order[i] = i;
  const char *tbl = nametbl.get ();
  std::sort (order.begin (), order.end (),
             [&] (size_t a, size_t b) { return strcmp (tbl + entries[a].name, tbl + entries[b].name) < 0; });
  for (size_t k = 0; k < count; k++)
    {
      put_le64 (hdr + header_size + 16 * k, entries[order[k]].name);
      put_le64 (hdr + header_size + 16 * k + 8, entries[order[k]].off);
    }

  // The position is already past the padding of the last member, and the name table goes there. An
  // archive without members is just the 40-byte header with both offsets 40, which
  // archive_is_sound accepts.
  off_t at = lseek (fd, 0, SEEK_CUR);
  if (at < 0)
    return fail (errno, "ctf_arc_write(): cannot get current file position in archive");
  put_le64 (hdr + 24, (uint64_t) at);
  if (!write_all (fd, nametbl.get (), namesz))
    return fail (errno, "ctf_arc_write(): cannot write name table to archive");

  if (msync (map, headersz, MS_ASYNC) < 0)
    {
      // Saved at once, as munmap may overwrite errno before the message is made.
      int err = errno;
      munmap (map, headersz);
      ctf_record_diagnostic (count ? fps[0] : nullptr, 0, err, "arc_mmap_writeout(): cannot sync after writing to %s: %s",
                             name, strerror (err));
      return err;
    }
  if (munmap (map, headersz) < 0)
    {
      int err = errno;
      ctf_record_diagnostic (count ? fps[0] : nullptr, 0, err, "arc_mmap_munmap(): cannot unmap after writing to %s: %s",
                             name, strerror (err));
      return err;
    }
  return 0;
}
}

int
ctf_arc_write_fd (int fd, ctf_dictionary_t **fps, size_t count, const char **names, size_t threshold)
{
  return write_archive (fd, "archive", fps, count, names, threshold);
}

// Returns 0 or an error code, which may be an errno value or one of the library's. Unlike
// ctf_arc_write_fd, it owns the file and removes it on failure.
int
ctf_arc_write (const char *path, ctf_dictionary_t **fps, size_t count, const char **names, size_t threshold)
{
  // Read access is needed as well as write access, because write_archive maps the header shared
  // and writable.
  int fd = open (path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    {
      int err = errno;
      ctf_record_diagnostic (count ? fps[0] : nullptr, 0, err, "ctf_arc_write(): cannot create %s", path);
      return err;
    }
  int err = write_archive (fd, path, fps, count, names, threshold);
  // A failed close can mean lost data, so it counts as a failed write, but it does not replace an
  // earlier error. In either case the partial file is removed below.
  if (close (fd) < 0 && err == 0)
    {
      err = errno;
      ctf_record_diagnostic (count ? fps[0] : nullptr, 0, err, "ctf_arc_write(): cannot close after writing to archive");
    }
  if (err)
    unlink (path);
  return err;
}

// Maps the archive and checks it in full before returning it. On success the caller owns the
// mapping and must unmap *SIZEP bytes; on failure nothing stays mapped and *SIZEP is not set. FD
// stays open and remains the caller's.
unsigned char *
ctf_arc_open_fd (int fd, const char *name, size_t *sizep, int *errp)
{
  ctf_debug_init ();
  if (!name)
    name = "(unknown file)";
  struct stat st;
  if (fstat (fd, &st) < 0)
    {
      int err = errno;
      ctf_record_diagnostic (nullptr, 0, err, "ctf_arc_open(): cannot stat %s", name);
      return (unsigned char *) ctf_fail_open (errp, err);
    }
  size_t size = (size_t) st.st_size;
  // The mapping is private and writable, so the magic can be overwritten below without touching
  // the file, even on a read-only descriptor. Files under 8 bytes cannot hold a magic and skip the
  // call, which also avoids a mapping of length zero.
  void *map = size >= 8 ? mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  if (map == MAP_FAILED)
    {
      int err = size < 8 ? CTF_ERR_NOT_CTF_OR_ELF : errno;
      ctf_record_diagnostic (nullptr, 0, err, "ctf_arc_open(): cannot read in %s", name);
      return (unsigned char *) ctf_fail_open (errp, err);
    }
  auto *image = static_cast<unsigned char *> (map);
  const char *why = nullptr;
  if (get_le64 (image) != CTFA_MAGIC)
    {
      munmap (map, size);
      ctf_record_diagnostic (nullptr, 0, CTF_ERR_NOT_CTF_OR_ELF, "ctf_arc_open(): %s: invalid magic number", name);
      return (unsigned char *) ctf_fail_open (errp, CTF_ERR_NOT_CTF_OR_ELF);
    }
  if (!archive_is_sound (image, size, &why))
    {
      munmap (map, size);
      ctf_record_diagnostic (nullptr, 0, CTF_ERR_CORRUPT, "ctf_arc_open(): %s: corrupt CTF archive: %s", name, why);
      return (unsigned char *) ctf_fail_open (errp, CTF_ERR_CORRUPT);
    }
  // The private copy's magic holds the mapped length, which closing unmaps.
  put_le64 (image, size);
  *sizep = size;
  return image;
}

unsigned char *
ctf_arc_open (const char *path, size_t *sizep, int *errp)
{
  ctf_debug_init ();
  int fd = open (path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    {
      int err = errno;
      ctf_record_diagnostic (nullptr, 0, err, "ctf_arc_open(): cannot open %s", path);
      return (unsigned char *) ctf_fail_open (errp, err);
    }
  unsigned char *image = ctf_arc_open_fd (fd, path, sizep, errp);
  // The mapping stays valid after its descriptor is closed.
  close (fd);
  return image;
}

// Takes over what it is given even when it fails: a mapping marked for unmapping is unmapped and
// FP is closed. Callers therefore must not release either after an error. The section views are
// copied, but the data they point to is not.
ctf_archive_handle_t *
ctf_new_archive_handle (int is_archive, int unmap_on_close, const unsigned char *image, size_t size,
                        ctf_dictionary_t *fp, const ctf_section_view_t *symsect, const ctf_section_view_t *strsect,
                        int *errp)
{
  // Zeroed memory is what makes the caches start empty and the flags for freeing section data
  // start off.
  auto *arc = static_cast<ctf_archive_handle_t *> (calloc (1, sizeof (ctf_archive_handle_t)));
  if (!arc)
    {
      if (is_archive && unmap_on_close)
        munmap (const_cast<unsigned char *> (image), size);
      ctf_dict_close (fp);
      return (ctf_archive_handle_t *) ctf_fail_open (errp, errno ? errno : ENOMEM);
    }
  arc->ctfi_is_archive = is_archive != 0;
  arc->ctfi_unmap_on_close = unmap_on_close != 0;
  if (is_archive)
    {
      arc->ctfi_archive = image;
      arc->ctfi_archive_size = size;
    }
  else
    {
      arc->ctfi_dict = fp;
      // A plain back pointer for ctf_get_archive, with no reference counted in either direction.
      fp->ctf_archive = arc;
    }
  if (symsect)
    arc->ctfi_symsect = *symsect;
  if (strsect)
    arc->ctfi_strsect = *strsect;
  // Zero would already mean big-endian, so "not stated" needs a value of its own; open_member
  // tests for it.
  arc->ctfi_symsect_little_endian = -1;
  return arc;
}

// Opens a section in memory as an archive if it carries the magic, otherwise as a single
// dictionary. The archive image is used in place and is not unmapped on close, so the caller must
// keep it until the handle is gone.
ctf_archive_handle_t *
ctf_arc_bufopen (const ctf_section_view_t *ctfsect, const ctf_section_view_t *symsect,
                 const ctf_section_view_t *strsect, int *errp)
{
  ctf_debug_init ();
  if (!ctfsect || !ctfsect->data)
    return (ctf_archive_handle_t *) ctf_fail_open (errp, EINVAL);
  auto *data = static_cast<const unsigned char *> (ctfsect->data);
  if (ctfsect->size > 8 && get_le64 (data) == CTFA_MAGIC)
    {
      const char *why;
      if (!archive_is_sound (data, ctfsect->size, &why))
        {
          ctf_record_diagnostic (nullptr, 0, CTF_ERR_CORRUPT, "ctf_arc_bufopen(): corrupt CTF archive: %s", why);
          return (ctf_archive_handle_t *) ctf_fail_open (errp, CTF_ERR_CORRUPT);
        }
      return ctf_new_archive_handle (1, 0, data, ctfsect->size, nullptr, symsect, strsect, errp);
    }
  int err = 0;
  ctf_dictionary_t *fp = ctf_bufopen (ctfsect, symsect, strsect, &err);
  if (!fp)
    {
      ctf_record_diagnostic (nullptr, 0, err, "ctf_arc_bufopen(): cannot open CTF");
      return (ctf_archive_handle_t *) ctf_fail_open (errp, err);
    }
  return ctf_new_archive_handle (0, 0, nullptr, 0, fp, symsect, strsect, errp);
}

// All the caches go together because only ctfi_dicts holds references; the symbol caches and
// ctfi_crossdict_cache borrow its dictionaries and would dangle if they outlived it. Dictionaries
// a caller still holds survive through the caller's own references.
void
ctf_arc_flush_caches (ctf_archive_handle_t *arc)
{
  ctf_hash_destroy (arc->ctfi_dicts);
  arc->ctfi_dicts = nullptr;
  arc->ctfi_crossdict_cache = nullptr;
  free (arc->ctfi_symdicts);
  arc->ctfi_symdicts = nullptr;
  arc->ctfi_nsymdicts = 0;
  ctf_hash_destroy (arc->ctfi_symnamedicts);
  arc->ctfi_symnamedicts = nullptr;
}

void
ctf_archive_teardown (ctf_archive_handle_t *arc)
{
  if (!arc)
    return;
  if (arc->ctfi_is_archive)
    {
      if (arc->ctfi_unmap_on_close)
        munmap (const_cast<unsigned char *> (arc->ctfi_archive), arc->ctfi_archive_size);
    }
  else
    ctf_dict_close (arc->ctfi_dict);
  ctf_arc_flush_caches (arc);
  // Section data is freed only if the handle was told it owns it; otherwise it belongs to whoever
  // supplied the section.
  if (arc->ctfi_free_symsect)
    free (const_cast<void *> (arc->ctfi_symsect.data));
  if (arc->ctfi_free_strsect)
    free (const_cast<void *> (arc->ctfi_strsect.data));
  free (arc->ctfi_data);
  if (arc->ctfi_file_close)
    arc->ctfi_file_close (arc->ctfi_file);
  free (arc);
}

void
ctf_archive_dispose (ctf_archive_handle_t *arc)
{
  ctf_archive_teardown (arc);
}

ctf_archive_handle_t *
ctf_get_archive (ctf_dictionary_t *fp)
{
  return static_cast<ctf_archive_handle_t *> (fp->ctf_archive);
}

// SYMSECT and STRSECT apply to the named member alone. A parent opened along the way comes from
// the cache and uses the handle's sections.
ctf_dictionary_t *
ctf_arc_dict_by_name_with_sections (ctf_archive_handle_t *arc, const ctf_section_view_t *symsect,
                                    const ctf_section_view_t *strsect, const char *name, int *errp)
{
  return open_member (arc, symsect, strsect, name, errp, 0);
}

// Does not consult the member cache for NAME itself, so each call on an archive opens a separate
// dictionary, while a parent is still shared through the cache.
ctf_dictionary_t *
ctf_arc_dict_by_name (ctf_archive_handle_t *arc, const char *name, int *errp)
{
  return open_member (arc, &arc->ctfi_symsect, &arc->ctfi_strsect, name, errp, 0);
}

ctf_dictionary_t *
ctf_arc_open_by_name (ctf_archive_handle_t *arc, const char *name, int *errp)
{
  return ctf_arc_dict_by_name (arc, name, errp);
}

size_t
ctf_archive_count (const ctf_archive_handle_t *arc)
{
  return arc->ctfi_is_archive ? (size_t) member_count (arc) : 1;
}

// Returns the next dictionary with a reference the caller must close. Start with *IT null; at the
// end the iterator is freed, *IT is null again and the error is CTF_ERR_ITER_END. After any other
// error the iterator is still allocated, and the caller either goes on or frees it.
ctf_dictionary_t *
ctf_arc_iterate_dicts (ctf_archive_handle_t *arc, ctf_iterator_t **it, const char **name, int skip_parent,
                       int *errp)
{
  const void *fun = (const void *) ctf_arc_iterate_dicts;
  ctf_iterator_t *i = *it;
  if (!i)
    {
      if (!(i = ctf_iterator_alloc ()))
        return ctf_fail_open (errp, ENOMEM);
      i->ctn_iter_fun = fun;
      i->ctn_walked = arc;
      *it = i;
    }
  // An iterator begun by another function or on another handle is refused without being changed or
  // freed.
  if (i->ctn_iter_fun != fun)
    return ctf_fail_open (errp, CTF_ERR_ITER_WRONG_FUNC);
  if (i->ctn_walked != arc)
    return ctf_fail_open (errp, CTF_ERR_ITER_CHANGED);
  auto end = [&] {
    ctf_iterator_free (i);
    *it = nullptr;
    return ctf_fail_open (errp, CTF_ERR_ITER_END);
  };
  if (!arc->ctfi_is_archive)
    {
      // The single dictionary counts as the parent, so with SKIP_PARENT set the walk ends at once.
      if (i->ctn_n++ > 0 || skip_parent)
        return end ();
      if (name)
        *name = ".ctf";
      ctf_dict_add_ref (arc->ctfi_dict);
      return arc->ctfi_dict;
    }
  for (;;)
    {
      if ((uint64_t) i->ctn_n >= member_count (arc))
        return end ();
      // The position advances before the member is opened, so a call after a failed open goes on
      // to the next member and does not retry this one.
      member m = member_at (arc, (uint64_t) i->ctn_n++);
      if (skip_parent && strcmp (m.name, ".ctf") == 0)
        continue;
      if (name)
        *name = m.name;
      return cached_dict (arc, m.name, errp, 0);
    }
}

// FN borrows the dictionary for the length of the call and must take a reference to keep it. A
// nonzero result stops the walk and is returned; -1 is returned when a member cannot be opened.
int
ctf_archive_walk (ctf_archive_handle_t *arc, int (*fn) (ctf_dictionary_t *fp, const char *name, void *arg), void *arg)
{
  ctf_iterator_t *it = nullptr;
  const char *name = nullptr;
  int err = 0;
  ctf_dictionary_t *fp;
  while ((fp = ctf_arc_iterate_dicts (arc, &it, &name, 0, &err)))
    {
      int rc = fn (fp, name, arg);
      ctf_dict_close (fp);
      if (rc != 0)
        {
          ctf_iterator_free (it);
          return rc;
        }
    }
  if (err != CTF_ERR_ITER_END && err != 0)
    {
      ctf_iterator_free (it);
      return -1;
    }
  return 0;
}

// Hands out the stored bytes of each member in name order without opening them as dictionaries. A
// handle on a single dictionary has no such image and gives -EINVAL.
int
ctf_archive_walk_raw (ctf_archive_handle_t *arc, int (*fn) (const char *name, const void *image, size_t size, void *arg),
                      void *arg)
{
  if (!arc->ctfi_is_archive)
    return -EINVAL;
  for (uint64_t i = 0; i < member_count (arc); i++)
    {
      member m = member_at (arc, i);
      if (int rc = fn (m.name, m.image, m.size, arg))
        return rc;
    }
  return 0;
}

namespace
{
// The member that types a symbol, by number (NAME null) or by name.
ctf_dictionary_t *
type_of_symbol (ctf_archive_handle_t *arc, unsigned long symidx, const char *name, ctf_id_t *typep, int *errp)
{
  auto fail = [&] (int err) {
    if (typep)
      *typep = CTF_ERR;
    return ctf_fail_open (errp, err);
  };
  // Asks one dictionary for the type and stores it only on success, so a failed try during the
  // scan leaves *TYPEP alone.
  auto answer = [&] (ctf_dictionary_t *fp) {
    ctf_id_t t = name ? ctf_type_of_symbol_name (fp, name) : ctf_type_of_symbol (fp, symidx);
    if (t == CTF_ERR)
      return t;
    if (typep)
      *typep = t;
    return t;
  };
  if (!arc->ctfi_is_archive)
    {
      ctf_dictionary_t *fp = arc->ctfi_dict;
      if (answer (fp) == CTF_ERR)
        return fail (ctf_last_error (fp));
      ctf_dict_add_ref (fp);
      return fp;
    }
  const ctf_section_view_t &sym = arc->ctfi_symsect;
  if (!sym.data || sym.size == 0 || sym.entsize == 0)
    return fail (CTF_ERR_NO_SYMTAB);
  if (!name)
    {
      if (!arc->ctfi_symdicts)
        {
          // One slot per symbol: a table of 240 bytes with 24-byte entries gives 10 slots, and
          // index 10 is refused with EINVAL. At least one slot is requested, since calloc of zero
          // elements may return null.
          size_t n = sym.size / sym.entsize;
          if (!(arc->ctfi_symdicts = static_cast<ctf_dictionary_t **> (calloc (n ? n : 1, sizeof (void *)))))
            return fail (ENOMEM);
          arc->ctfi_nsymdicts = n;
        }
      if (symidx >= arc->ctfi_nsymdicts)
        return fail (EINVAL);
    }
  else if (!arc->ctfi_symnamedicts
           && !(arc->ctfi_symnamedicts = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, nullptr)))
    return fail (ENOMEM);

  ctf_dictionary_t *cached = nullptr;
  if (name)
    cached = static_cast<ctf_dictionary_t *> (ctf_hash_lookup (arc->ctfi_symnamedicts, name));
  else
    cached = arc->ctfi_symdicts[symidx];
  auto remember = [&] (ctf_dictionary_t *fp) {
    if (!name)
      {
        arc->ctfi_symdicts[symidx] = fp;
        return true;
      }
    char *copy = strdup (name);
    if (!copy || ctf_hash_insert (arc->ctfi_symnamedicts, copy, fp) < 0)
      {
        free (copy);
        return false;
      }
    return true;
  };
  if (cached == not_found)
    return fail (CTF_ERR_NO_SYMBOL_TYPE);
  // The cache remembers which member answers, not the type, so the type is asked for again.
  if (cached)
    {
      if (answer (cached) == CTF_ERR)
        {
          remember (not_found);
          return fail (CTF_ERR_NO_SYMBOL_TYPE);
        }
      ctf_dict_add_ref (cached);
      return cached;
    }

  ctf_iterator_t *it = nullptr;
  int err = 0;
  ctf_dictionary_t *fp;
  // Tries the members in name order and settles on the first that types the symbol. Having no type
  // for it sends the scan on; any other error ends it, and since nothing is cached then, a later
  // call scans again.
  while ((fp = ctf_arc_iterate_dicts (arc, &it, nullptr, 0, &err)))
    {
      if (answer (fp) != CTF_ERR)
        {
          ctf_iterator_free (it);
          if (!remember (fp))
            {
              ctf_dict_close (fp);
              return fail (ENOMEM);
            }
          return fp;
        }
      int ferr = ctf_last_error (fp);
      ctf_dict_close (fp);
      if (ferr != CTF_ERR_NO_SYMBOL_TYPE)
        {
          ctf_iterator_free (it);
          return fail (ferr);
        }
    }
  if (err != CTF_ERR_ITER_END)
    {
      ctf_iterator_free (it);
      return fail (err);
    }
  // Reached only after every member was asked, so the negative answer can be cached and the next
  // lookup skips the scan.
  if (!remember (not_found))
    return fail (ENOMEM);
  return fail (CTF_ERR_NO_SYMBOL_TYPE);
}
}

ctf_dictionary_t *
ctf_arc_type_of_symbol (ctf_archive_handle_t *arc, unsigned long symidx, ctf_id_t *typep, int *errp)
{
  return type_of_symbol (arc, symidx, nullptr, typep, errp);
}

ctf_dictionary_t *
ctf_arc_type_of_symbol_name (ctf_archive_handle_t *arc, const char *symname, ctf_id_t *typep, int *errp)
{
  if (!symname)
    return ctf_fail_open (errp, EINVAL);
  return type_of_symbol (arc, 0, symname, typep, errp);
}

// Yields the enumerators called NAME across all members, one per call, by nesting two walks:
// ctn_next steps through the members and ctn_next_inner through the enums of the current one. The
// handle's caches must not be flushed until the walk ends. *DICTP receives a reference the caller
// must close.
ctf_id_t
ctf_arc_next_enumerator (ctf_archive_handle_t *arc, const char *name, ctf_iterator_t **it, int64_t *valp,
                         ctf_dictionary_t **dictp, int *errp)
{
  const void *fun = (const void *) ctf_arc_next_enumerator;
  ctf_iterator_t *i = *it;
  if (!i)
    {
      if (!(i = ctf_iterator_alloc ()))
        return ctf_fail_open (errp, ENOMEM), CTF_ERR;
      i->ctn_iter_fun = fun;
      i->ctn_walked = arc;
      *it = i;
    }
  if (i->ctn_iter_fun != fun)
    return ctf_fail_open (errp, CTF_ERR_ITER_WRONG_FUNC), CTF_ERR;
  if (i->ctn_walked != arc)
    return ctf_fail_open (errp, CTF_ERR_ITER_CHANGED), CTF_ERR;
  auto end = [&] (int err) {
    ctf_iterator_free (i);
    *it = nullptr;
    ctf_fail_open (errp, err);
    return CTF_ERR;
  };
  for (;;)
    {
      // The member being searched is held by the handle's cache (or is the
      // handle's own dictionary): the iterator keeps no reference of it.
      if (!i->cu_fp)
        {
          int err = 0;
          ctf_dictionary_t *fp = ctf_arc_iterate_dicts (arc, &i->ctn_next, nullptr, 0, &err);
          if (!fp)
            return end (err);
          ctf_dict_close (fp);
          i->cu_fp = fp;
        }
      ctf_id_t t = ctf_next_enum_with_enumerator (i->cu_fp, name, &i->ctn_next_inner, valp);
      if (t != CTF_ERR)
        {
          ctf_dict_add_ref (i->cu_fp);
          if (dictp)
            *dictp = i->cu_fp;
          return t;
        }
      // Read before cu_fp is cleared, as the error is kept in that dictionary. The end of the
      // inner walk only means this member is exhausted, and the loop moves to the next.
      int err = ctf_last_error (i->cu_fp);
      i->cu_fp = nullptr;
      if (err != CTF_ERR_ITER_END)
        return end (err);
    }
}

// For an archive this affects only members opened from now on; a single dictionary is already open
// and is told directly.
void
ctf_arc_set_symbol_order (ctf_archive_handle_t *arc, int little_endian)
{
  arc->ctfi_symsect_little_endian = little_endian != 0;
  if (!arc->ctfi_is_archive && arc->ctfi_dict)
    ctf_symsect_endianness (arc->ctfi_dict, little_endian);
}

// Finds the image of the member that was written first, or gives back the whole section if it is
// not a sound archive or has no members. The result points into the section and owns nothing.
const unsigned char *
ctf_arc_first_dict_image_sized (const ctf_section_view_t *ctfsect, size_t *size)
{
  auto *data = static_cast<const unsigned char *> (ctfsect->data);
  *size = ctfsect->size;
  const char *why;
  if (data && ctfsect->size > 8 && get_le64 (data) == CTFA_MAGIC && archive_is_sound (data, ctfsect->size, &why)
      && get_le64 (data + 16) > 0)
    {
      // The member written first starts the dictionary area.
      uint64_t ctfs = get_le64 (data + 32);
      // Entries are sorted by name, so the member at offset 0 can be at any index and has to be
      // searched for.
      for (uint64_t k = 0; k < get_le64 (data + 16); k++)
        if (get_le64 (data + header_size + 16 * k + 8) == 0)
          {
            *size = (size_t) (get_le64 (data + ctfs) - 8);
            return data + ctfs + 8;
          }
    }
  return data;
}

const void *
ctf_arc_first_dict_image (const ctf_section_view_t *ctfsect)
{
  size_t size;
  return ctf_arc_first_dict_image_sized (ctfsect, &size);
}
