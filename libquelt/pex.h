// Child processes started as a pipeline: each program reads the previous
// one's output (through a pipe or an intermediate file) and the last one
// writes to a named file or the caller's standard output. Programs start from
// an argument vector, never through a shell. Everything host-specific goes
// through a table of nine operations.
#pragma once

#include <cstdio>
#include <sys/types.h>

// Pipeline flags.
inline constexpr int PEX_KEEP_TIMES = 0x1;
// Each pipeline flag is a single bit, so they combine with |. Their values overlap the start flags
// below: 0x2 is PEX_PIPES here but PEX_PATH_SEARCH in a start call, and the compiler cannot catch
// a mix-up because both sets are plain int.
inline constexpr int PEX_PIPES = 0x2;
inline constexpr int PEX_KEEP_TEMPS = 0x4;

// Start flags.
inline constexpr int PEX_FINAL = 0x1;
inline constexpr int PEX_PATH_SEARCH = 0x2;
inline constexpr int PEX_NAME_IS_SUFFIX = 0x4;
inline constexpr int PEX_ERR_INTO_OUT = 0x8;
inline constexpr int PEX_INPUT_BINARY = 0x10;
inline constexpr int PEX_OUTPUT_BINARY = 0x20;
inline constexpr int PEX_STDERR_TO_PIPE = 0x40;
inline constexpr int PEX_ERROR_BINARY = 0x80;
inline constexpr int PEX_OUTPUT_APPEND = 0x100;
// Start flags also use one bit each; the next free one is 0x400.
inline constexpr int PEX_ERROR_APPEND = 0x200;

struct pex_cpu_time
{
  // Each time is split over two fields: 1.25 s of user time is user_seconds 1 with
  // user_microseconds 250000, so a total has to add both parts.
  unsigned long user_seconds;
  unsigned long user_microseconds;
  unsigned long system_seconds;
  unsigned long system_microseconds;
};

// Declared ahead because the operation types below take a pipeline pointer before the struct
// itself is defined.
struct pex_pipeline;

// Plain function pointers carry no state of their own, so every operation takes the pipeline first
// and a host can keep what it needs in host_data.
struct pex_host_ops
{
  int (*open_input) (pex_pipeline *, const char *name, int binary);
  int (*open_output) (pex_pipeline *, const char *name, int binary, int append);
  // The return value is a pid, so details of a failure need the two trailing out-parameters, a
  // message string and an error number. The wait operation ends with the same pair.
  pid_t (*spawn) (pex_pipeline *, int flags, const char *program, char *const *argv, char *const *env, int in,
                  int out, int errdes, int toclose, const char **message, int *err);
  int (*close) (pex_pipeline *, int descriptor);
  int (*wait) (pex_pipeline *, pid_t pid, int *status, pex_cpu_time *time, int done, const char **message,
               int *err);
  int (*pipe) (pex_pipeline *, int *pair, int binary);
  FILE *(*stream_in) (pex_pipeline *, int descriptor, int binary);
  FILE *(*stream_out) (pex_pipeline *, int descriptor, int binary);
  void (*cleanup) (pex_pipeline *);
};

struct pex_pipeline
{
  int flags;
  const char *program_name;
  const char *temp_base;
  int next_input;
  char *next_input_name;
  // A char pointer cannot show whether its string has to be freed, so this flag belongs to
  // next_input_name and must change together with it.
  int next_input_name_owned;
  int stderr_pipe;
  int child_count;
  pid_t *children;
  int *statuses;
  pex_cpu_time *times;
  int waited_count;
  FILE *input_file;
  FILE *read_output;
  FILE *read_error;
  char **remove;
  int remove_count;
  // Pointing to const lets many pipelines share one table, with none of them able to write to it
  // through this field.
  const pex_host_ops *ops;
  void *host_data;
};

extern const pex_host_ops pex_posix_ops;

pex_pipeline *pex_create (int flags, const char *program_name, const char *temp_base);
pex_pipeline *pex_create_with_ops (int flags, const char *program_name, const char *temp_base,
                                   const pex_host_ops *ops);
const char *pex_start (pex_pipeline *pipeline, int flags, const char *program, char *const *argv,
                       const char *output_name, const char *error_name, int *err);
const char *pex_start_with_environment (pex_pipeline *pipeline, int flags, const char *program, char *const *argv,
                                        char *const *env, const char *output_name, const char *error_name,
                                      int *err);
FILE *pex_feed_file (pex_pipeline *pipeline, int flags, const char *name);
FILE *pex_feed_pipe (pex_pipeline *pipeline, int binary);
FILE *pex_output_stream (pex_pipeline *pipeline, int binary);
FILE *pex_error_stream (pex_pipeline *pipeline, int binary);
int pex_get_status (pex_pipeline *pipeline, int count, int *statuses);
int pex_get_cpu_times (pex_pipeline *pipeline, int count, pex_cpu_time *times);
void pex_destroy (pex_pipeline *pipeline);
// There is no pipeline parameter, so the exit status comes back through STATUS instead of a later
// pex_get_status call.
const char *pex_run_single (int flags, const char *program, char *const *argv, const char *program_name,
                            const char *output_name, const char *error_name, int *status, int *err);
