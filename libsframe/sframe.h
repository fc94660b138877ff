// The SFrame stack-trace format: a section that tells, for every function,
// where the canonical frame address, the return address and the frame
// pointer are at each code offset. The decoder reads a section image (in
// either byte order) into host form; the encoder collects functions and
// their rows and writes a new image, function entries sorted. Failures come
// back as -1 or null with the caller's error word set to one of the codes
// below; nothing is printed but the SFRAME_DEBUG trace.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t SFRAME_MAGIC = 0xdee2;
inline constexpr uint8_t SFRAME_VERSION_1 = 1;
inline constexpr uint8_t SFRAME_VERSION_2 = 2;
inline constexpr uint8_t SFRAME_F_FDE_SORTED = 0x1;
inline constexpr uint8_t SFRAME_F_FRAME_POINTER = 0x2;

// The ABI byte that marks a big-endian target.
inline constexpr uint8_t SFRAME_ABI_BIG_ENDIAN = 1;

// Start-address sizes of a function's rows (FDE info bits 0-3).
inline constexpr unsigned SFRAME_FRE_TYPE_ADDR1 = 0;
inline constexpr unsigned SFRAME_FRE_TYPE_ADDR2 = 1;
inline constexpr unsigned SFRAME_FRE_TYPE_ADDR4 = 2;
// How rows are indexed (FDE info bit 4).
inline constexpr unsigned SFRAME_FDE_TYPE_PCINC = 0;
inline constexpr unsigned SFRAME_FDE_TYPE_PCMASK = 1;

inline constexpr int SFRAME_ERROR_VERSION = 2000;
inline constexpr int SFRAME_ERROR_NO_MEMORY = 2001;
inline constexpr int SFRAME_ERROR_ARGUMENT = 2002;
inline constexpr int SFRAME_ERROR_BUFFER = 2003;
inline constexpr int SFRAME_ERROR_ROW = 2007;
inline constexpr int SFRAME_ERROR_NO_OFFSET = 2011;

inline constexpr unsigned SFRAME_HEADER_SIZE = 28;
inline constexpr unsigned SFRAME_FDE_SIZE = 20;

// The 28-byte file header, in host order once decoded.
struct sframe_header
{
  uint16_t magic;
  uint8_t version;
  uint8_t flags;
  uint8_t abi_arch;
  int8_t cfa_fixed_fp_offset;
  int8_t cfa_fixed_ra_offset;
  uint8_t auxhdr_len;
  uint32_t num_fdes;
  uint32_t num_fres;
  uint32_t fre_len;
  uint32_t fdeoff;
  uint32_t freoff;
};
static_assert (sizeof (sframe_header) == SFRAME_HEADER_SIZE);

// One function descriptor entry, 20 bytes.
struct sframe_func_desc_entry
{
  int32_t func_start_address;
  uint32_t func_size;
  uint32_t func_start_fre_off;
  uint32_t func_num_fres;
  uint8_t func_info;
  uint8_t func_rep_size;
  uint16_t func_padding;
};
static_assert (sizeof (sframe_func_desc_entry) == SFRAME_FDE_SIZE);

// A decoded frame row: its offset from the function start, the stack
// offsets as stored (bytes past them zero) and the info byte.
struct sframe_fre_record
{
  uint32_t fre_start_addr;
  uint8_t fre_offsets[12];
  uint8_t fre_info;
};

struct sframe_decoder_state
{
  sframe_header header;
  sframe_func_desc_entry *fdes;
  uint8_t *fre_bytes;
  uint32_t fre_bytes_len;
  uint8_t *swapped_image;       // a foreign-order input turned to host order
};

struct sframe_encoder_state;

// Decoder.
sframe_decoder_state *sframe_decode (const void *image, size_t size, int *error);
void sframe_decoder_dispose (sframe_decoder_state **state);
unsigned sframe_decoder_header_size (const sframe_decoder_state *state);
uint8_t sframe_decoder_header_abi (const sframe_decoder_state *state);
uint8_t sframe_decoder_header_version (const sframe_decoder_state *state);
int8_t sframe_decoder_header_fp_offset (const sframe_decoder_state *state);
int8_t sframe_decoder_header_ra_offset (const sframe_decoder_state *state);
uint32_t sframe_decoder_function_count (const sframe_decoder_state *state);
int sframe_decoder_function_entry (const sframe_decoder_state *state, uint32_t index, uint32_t *fre_count,
                                   uint32_t *size, int32_t *start_address, uint8_t *info);
int sframe_decoder_function_entry_v2 (const sframe_decoder_state *state, uint32_t index, uint32_t *fre_count,
                                      uint32_t *size, int32_t *start_address, uint8_t *info, uint8_t *rep_size);
int sframe_decoder_get_fre (const sframe_decoder_state *state, uint32_t function_index, uint32_t row_index,
                            sframe_fre_record *out);
int sframe_decoder_find_row (const sframe_decoder_state *state, int32_t address, sframe_fre_record *out);
int sframe_decoder_unsupported_query (const sframe_decoder_state *state, uint32_t index, int *error);

// Reads one row of FRE type TYPE from BYTES (AVAILABLE of them) into OUT;
// the row's length, or -1 when it is invalid or does not fit.
int sframe_decode_fre (const uint8_t *bytes, size_t available, sframe_fre_record *out, unsigned type);

// Turns the FDEs and rows of IMAGE (its header already in host order) to
// the other byte order; TO_HOST says the rows are foreign now (lengths are
// read after each swap). False when the image does not hold what its header
// says.
bool sframe_flip_byte_order (uint8_t *image, size_t size, bool to_host);

// Row accessors.
uint8_t sframe_fre_base_register (const sframe_fre_record *row, int *error);
int32_t sframe_fre_cfa_displacement (const sframe_decoder_state *state, const sframe_fre_record *row, int *error);
int32_t sframe_fre_ra_displacement (const sframe_decoder_state *state, const sframe_fre_record *row, int *error);
int32_t sframe_fre_fp_displacement (const sframe_decoder_state *state, const sframe_fre_record *row, int *error);
bool sframe_fre_return_address_signed (const sframe_decoder_state *state, const sframe_fre_record *row, int *error);

// Encoder.
sframe_encoder_state *sframe_encoder_create (uint8_t version, uint8_t flags, uint8_t abi, int8_t fixed_fp_offset,
                                             int8_t fixed_ra_offset, int *error);
void sframe_encoder_dispose (sframe_encoder_state **state);
unsigned sframe_encoder_header_size (const sframe_encoder_state *state);
uint8_t sframe_encoder_header_abi (const sframe_encoder_state *state);
uint8_t sframe_encoder_header_version (const sframe_encoder_state *state);
uint32_t sframe_encoder_function_count (const sframe_encoder_state *state);
int sframe_encoder_append_function (sframe_encoder_state *state, int32_t start_address, uint32_t size, uint8_t info);
int sframe_encoder_append_function_v2 (sframe_encoder_state *state, int32_t start_address, uint32_t size,
                                       uint8_t info, uint8_t rep_size);
int sframe_encoder_add_fre (sframe_encoder_state *state, uint32_t function_index, const sframe_fre_record *row);
// The serialised section, owned by the encoder; null with ERROR set.
const uint8_t *sframe_encoder_write_sframe (sframe_encoder_state *state, size_t *size, int *error);

uint8_t sframe_fde_create_func_info (unsigned fre_type, unsigned fde_type);
unsigned sframe_fre_type_for_size (uint64_t function_size);
int sframe_compare_function_start (const void *a, const void *b);
