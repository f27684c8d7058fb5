#!/usr/bin/env python3
"""Scheduler activations on the booted board: the first program of a root
image (tools/mkrootimg.sh) registers, offers stacks, enables and sleeps in
nanosleep; its upcall entry counts upcalls by type and checks the slots.

    sa_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "kern", "pipe", "host"))
import board_lines  # noqa: E402

EINVAL, EBUSY, EEXIST, ENOMEM, ENOENT = 22, 16, 17, 12, 2
SIGSEGV, SIGALRM, SIGUSR1, SIGUSR2 = 11, 14, 30, 31
SI_USER, SI_TIMER = 0, -2

ROUND = [
    ("nanosleep", 0), ("blocked event is the sleeper", 1), ("blocked upcall on another LWP", 1),
    ("unblocked event is the sleeper", 1), ("unblocked interrupted is the VP's LWP", 1),
    ("unblocked events", 1), ("unblocked interrupted", 1), ("three slots and pointers", 1),
    ("VP 0", 0),
]


def round_lines(n):
    out = []
    for k, v in ROUND:
        out.append((k, v))
        if k == "blocked upcall on another LWP":
            out.append(("unblocked upcalls", n))
    out.insert(1, ("blocked upcalls", n))
    return out


WANT = [
    ("no_sa_support node", 1), ("no_sa_support read", 0), ("no_sa_support", 1),
    ("register while off", -EINVAL), ("turn on", 0),
    ("register", 0), ("no old entry", 1), ("register again", 0), ("first entry returned", 1),
    ("concurrency before enable", -EINVAL), ("yield before enable", -EINVAL),
    ("stacks", 2), ("overlapping stack", -EEXIST), ("negative count", -EINVAL),
    ("thirteen more", 13), ("seventeenth", -ENOMEM),
    ("enable", 0), ("new-process upcalls", 1), ("new-process event is the caller", 1),
    ("new-process slots", 1), ("enable again", -EBUSY), ("concurrency 0", -EINVAL),
    ("concurrency 4", 0),
] + round_lines(1) + round_lines(2) + [
    ("forked child registers afresh", 1), ("wait reported blocked", 1), ("and unblocked", 1),
    ("exec of a missing file", -ENOENT), ("still activated after it", 1),
    ("activated child", 1), ("status", 0),
    ("three registered", 3), ("enable third", 0), ("third LWP's VP", 2),
    ("no stack, nanosleep", 0), ("no stack, blocked upcalls", 0),
    ("no stack, unblocked upcalls", 0), ("no stack, same LWP", 1), ("refill", 1),
    ("refilled, nanosleep", 0), ("refilled, blocked upcalls", 1),
    ("refilled, unblocked upcalls", 1), ("refilled, events are the sleeper", 1),
    ("refilled, VP", 2),
    ("sched_yield", 0), ("preempted upcalls", 1), ("preempted event is the caller", 1),
    ("three-LWP child", 1), ("status", 0),
    ("lwp_exit while activated", -EINVAL), ("core child", 1), ("status", 3),
    ("ktrace upcalls", 0),
    ("signal upcalls", 1), ("signal number", SIGUSR1), ("signal code", SI_USER),
    ("signal sender", 1), ("signal events", 0), ("signal interrupted", 1),
    ("signal interrupted is the caller", 1), ("signal information below the pointers", 1),
    ("signal on an upcall stack", 1),
    ("block", 0), ("blocked signal, upcalls", 1), ("mask reads back", 1), ("unblock", 0),
    ("unblocked signal, upcalls", 2), ("unblocked signal number", SIGUSR2),
    ("trap upcalls", 3), ("trap signal", SIGSEGV), ("trap events", 1), ("trap interrupted", 0),
    ("trap event is the faulting LWP", 1),
    ("timer_create", 0), ("timer_settime", 0), ("timer upcalls while yielding", 1),
    ("timer signal", SIGALRM), ("timer code", SI_TIMER), ("timer value", 0x5a5a),
    ("timer events", 0), ("timer interrupted", 1), ("timer interrupted is the VP's LWP", 1),
    ("timer information below the pointers", 1),
    ("timer upcalls while running", 2), ("timer interrupted is the running LWP", 1),
    ("timer_delete", 0),
    ("signal while asleep, nanosleep", 0), ("signal while asleep, upcalls", 1),
    ("signal while asleep, number", SIGUSR1),
    ("signal while asleep, the sleeper not interrupted", 1),
    ("ktrace clear", 0), ("trace records", 1), ("trace record sizes", 1), ("trace types", 1),
    ("trace of the first signal upcall", 1),
    ("signal child", 1), ("status", 0),
    ("stop of an activated child", 1), ("stopped by SIGSTOP", 1), ("killed after it", 1),
]


def main():
    return board_lines.run(sys.argv, WANT, "sa: done\n")


if __name__ == "__main__":
    sys.exit(main())
