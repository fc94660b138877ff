/* Thread-local storage: initialised and zeroed variables, variables of
   another file and of the program's shared library, and threads that each
   see their own copies.  */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "rp.h"

/* Shows that every thread starts with fresh copies of the thread-local variables, set from their
   initialisers and not from the creating thread's current values. tls_part bumps its own copies,
   then rp_tls_threads runs thread_main in several workers, joins them and hands back their
   results. */
__thread long rp_tls_counter = 5;
__thread char rp_tls_name[16] = "main";
static __thread long local_zeroed;
static __thread long local_table[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };

long
rp_tls_bump (long by)
{
  rp_tls_counter += by;
  local_zeroed += 1;
  /* The mask keeps the index in 0..7: a first bump by 1 makes the counter 6 and adds 1 to entry 6. */
  local_table[rp_tls_counter & 7] += by;
  return rp_tls_counter;
}

struct thread_job
{
  int index;
  long result;
};

static void *
thread_main (void *arg)
{
  struct thread_job *job = arg;
  snprintf (rp_tls_name, sizeof rp_tls_name, "worker%d", job->index);
  long r = 0;
  for (int i = 0; i <= job->index; i++)
    r += rp_tls_bump (i + 1);
  /* For index 0 the bump gives 6 and the other file 6 + 1 + 10, so r becomes 617; the 10 is there
     because the name starts with 'w'. */
  r = r * 100 + rp_tls_other_file ();
  r = r * 100 + rp_lib_tls_bump ();
  r = r * 10 + (long) strlen (rp_tls_name);
  job->result = r * 10 + local_zeroed;
  return NULL;
}

int
rp_tls_threads (int nthreads, long *results)
{
  pthread_t ids[8];
  struct thread_job jobs[8];
  if (nthreads > 8)
    nthreads = 8;
  for (int i = 0; i < nthreads; i++)
    {
      jobs[i].index = i;
      jobs[i].result = -1;
      if (pthread_create (&ids[i], NULL, thread_main, &jobs[i]) != 0)
        return 0;
    }
  for (int i = 0; i < nthreads; i++)
    {
      /* Only after the join is the worker's result sure to be written. */
      pthread_join (ids[i], NULL);
      results[i] = jobs[i].result;
    }
  return nthreads;
}

static int
tls_part (void)
{
  int h = 0;
  printf ("start: counter %ld name %s zeroed %ld table %ld %ld\n", rp_tls_counter, rp_tls_name, local_zeroed,
          local_table[0], local_table[7]);
  /* The counter goes 5, 6, 8, 11, 15, and the table ends as 3 2 3 7 5 6 8 12. */
  for (int i = 0; i < 5; i++)
    h = rp_mix (h, rp_tls_bump (i));
  printf ("bumped: counter %ld zeroed %ld table", rp_tls_counter, local_zeroed);
  for (int i = 0; i < 8; i++)
    printf (" %ld", local_table[i]);
  printf ("\nother file sees %ld\n", rp_tls_other_file ());
  /* Read beforehand, since the order in which printf's arguments are evaluated is unspecified. */
  int before = rp_lib_tls;
  printf ("library tls %d then %d\n", before, rp_lib_tls_bump ());
  long results[4];
  int n = rp_tls_threads (4, results);
  for (int i = 0; i < n; i++)
    {
      printf ("thread %d: %ld\n", i, results[i]);
      h = rp_mix (h, results[i]);
    }
  printf ("after threads: counter %ld name %s library %d\n", rp_tls_counter, rp_tls_name, rp_lib_tls);
  return h;
}

RP_PART (tls_part_record, "tls", tls_part, 7);
