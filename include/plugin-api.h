// The records a compiler plugin and the programs that load it exchange.
// Their layouts are the plugin interface's (on a 64-bit little-endian host):
// the transfer vector handed to the plugin's "onload", the input file
// record a claim handler reads and the symbol records it reports.
#pragma once

#include <cstdint>

struct plugin_input_file
{
  const char *name;
  int fd;
  int64_t offset;
  int64_t filesize;
  void *handle;
};

struct plugin_symbol
{
  char *name;
  char *version;
  uint8_t def;
  uint8_t symbol_type;
  uint8_t section_kind;
  uint8_t unused;
  int visibility;
  uint64_t size;
  char *comdat_key;
  int resolution;
};
static_assert (sizeof (plugin_symbol) == 48);

enum plugin_status
{
  PLUGIN_OK = 0,
  PLUGIN_ERR = 3
};

enum plugin_def
{
  PLUGIN_DEF = 0,
  PLUGIN_WEAKDEF = 1,
  PLUGIN_UNDEF = 2,
  PLUGIN_WEAKUNDEF = 3,
  PLUGIN_COMMON = 4
};

inline constexpr uint8_t PLUGIN_SYMBOL_TYPE_VARIABLE = 2;
inline constexpr uint8_t PLUGIN_SECTION_KIND_BSS = 1;

typedef int (*claim_handler) (const plugin_input_file *file, int *claimed);
typedef int (*claim_handler_v2) (const plugin_input_file *file, int *claimed, int known_used);

enum plugin_tag
{
  TAG_NULL = 0,
  TAG_REGISTER_CLAIM_FILE = 5,
  TAG_ADD_SYMBOLS = 8,
  TAG_MESSAGE = 11,
  TAG_ADD_SYMBOLS_V2 = 33,
  TAG_REGISTER_CLAIM_FILE_V2 = 35
};

struct transfer_vector
{
  int tag;
  union
  {
    int value;
    const char *string;
    void *pointer;
  } u;
};

typedef int (*onload_function) (transfer_vector *);

