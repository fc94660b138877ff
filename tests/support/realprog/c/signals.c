/* Signal handlers installed with signal and sigaction, raised by the
   program, one of which leaves through siglongjmp.  */
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "rp.h"

static volatile sig_atomic_t usr1_count;
static volatile sig_atomic_t last_signal;
static sigjmp_buf escape;

static void
on_usr1 (int sig)
{
  usr1_count++;
  last_signal = sig;
}

static void
on_usr2 (int sig, siginfo_t *info, void *context)
{
  (void) context;
  last_signal = sig + (info->si_signo == sig ? 1000 : 0);
  siglongjmp (escape, 7);
}

/* Handlers are reached through a table, as a program with many signals
   would keep them.  */
static void (*const simple_handlers[]) (int) = { on_usr1, SIG_IGN };

static int
signals_part (void)
{
  int h = 0;
  if (signal (SIGUSR1, simple_handlers[0]) == SIG_ERR)
    printf ("signal failed\n");
  for (int i = 0; i < 3; i++)
    raise (SIGUSR1);
  printf ("SIGUSR1 handled %d times, last %s\n", (int) usr1_count, last_signal == SIGUSR1 ? "SIGUSR1" : "other");
  h = rp_mix (h, usr1_count);

  signal (SIGUSR1, simple_handlers[1]);
  raise (SIGUSR1);
  printf ("ignored: still %d\n", (int) usr1_count);

  struct sigaction sa;
  memset (&sa, 0, sizeof sa);
  sa.sa_sigaction = on_usr2;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset (&sa.sa_mask);
  sigaction (SIGUSR2, &sa, NULL);
  int jumped = sigsetjmp (escape, 1);
  if (jumped == 0)
    {
      raise (SIGUSR2);
      printf ("not reached\n");
    }
  else
    printf ("left the SIGUSR2 handler with %d, info %s\n", jumped, last_signal == SIGUSR2 + 1000 ? "right" : "wrong");
  /* The mask was saved: SIGUSR2 is deliverable again.  */
  jumped = sigsetjmp (escape, 1);
  if (jumped == 0)
    raise (SIGUSR2);
  else
    printf ("and once more: %d\n", jumped);
  signal (SIGUSR1, SIG_DFL);
  signal (SIGUSR2, SIG_DFL);
  return rp_mix (h, jumped);
}

RP_PART (signals_part_record, "signals", signals_part, 2);
