/* Thread-local data of the program and of its library, in the main thread
   and in threads of its own: every thread starts from the initial images
   and sees only its own copies. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "rp32.h"

__thread int32_t rp_tls_counter = 7;
__thread int64_t rp_tls_wide = INT64_C (0x100000000);
static __thread int32_t squares[10] = { 0, 1, 4, 9, 16, 25, 36, 49, 64, 81 };
static __thread int32_t zeroed[64];
static __thread const char *label = "initial";

struct worker
{
  int32_t id;
  char result[160];
};

static void
work (int32_t id, char *out, size_t size)
{
  rp_tls_counter += id;
  rp_tls_wide *= id + 1;
  for (int i = 0; i < 10; i++)
    squares[i] += id;
  zeroed[id % 64] = id;
  int32_t nonzero = 0;
  for (int i = 0; i < 64; i++)
    nonzero += zeroed[i] != 0;
  snprintf (rp_lib_tls_name, sizeof rp_lib_tls_name, "worker%d", (int) id);
  rp_lib_tls_bump (id * 10);
  int32_t s = rp_lib_tls_local_sum (id);
  label = id % 2 ? "odd" : "even";
  snprintf (out, size, "thread %d: counter %d wide %" PRId64 " squares[9] %d nonzero %d lib %d local %d tag %s %s",
            (int) id, (int) rp_tls_counter, rp_tls_wide, (int) squares[9], (int) nonzero, (int) rp_lib_tls_counter,
            (int) s, rp_lib_tls_tag (), label);
}

static void *
thread_main (void *arg)
{
  struct worker *w = arg;
  work (w->id, w->result, sizeof w->result);
  return NULL;
}

uint32_t
rp_tls (void)
{
  uint32_t h = 0;
  char mine[160];
  work (0, mine, sizeof mine);
  rp_line ("main before: %s", mine);
  h = rp_mix (h, rp_hash_text (mine));

  struct worker workers[4];
  pthread_t threads[4];
  for (int i = 0; i < 4; i++)
    {
      workers[i].id = i + 1;
      if (pthread_create (&threads[i], NULL, thread_main, &workers[i]) != 0)
        {
          rp_line ("cannot start thread %d", i + 1);
          return 0;
        }
      /* One at a time: the lines then come in order whatever the
         scheduler does. */
      pthread_join (threads[i], NULL);
      rp_line ("%s", workers[i].result);
      h = rp_mix (h, rp_hash_text (workers[i].result));
    }
  work (5, mine, sizeof mine);
  rp_line ("main after: %s", mine);
  h = rp_mix (h, rp_hash_text (mine));
  return h;
}
