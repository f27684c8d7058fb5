/*
 * Operation names, request descriptions, the exchange trace and its dump.
 */

#include <err.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "perfuse_priv.h"

#if defined(__arm__)
/* Keeps a list of request records per mount and prints it with timing by opcode.
   perfuse_trace_begin appends a pending record, perfuse_trace_end marks it done and trims the
   list, and perfuse_trace_dump reads the list without changing it. The list and its count live in
   the perfuse_state and no lock is taken here, so callers must keep these calls on one mount from
   overlapping. A failed allocation or clock read ends the process through trace_fatal. */
_Static_assert(sizeof(struct timespec) == 16, "64-bit seconds");
_Static_assert(offsetof(struct perfuse_trace, pt_error) == 1284, "trace layout");
/* Opcode, path and extra text take 4 + 256 + 1024 = 1284 bytes; error and status bring that to
   1292, and eight-byte alignment moves the start time to 1296. */
_Static_assert(offsetof(struct perfuse_trace, pt_start) == 1296, "trace layout");
_Static_assert(offsetof(struct perfuse_trace, pt_list) == 1328, "trace layout");
#endif

enum {
	EX_OSERR = 71,
	NSEC_PER_SEC = 1000000000
};

size_t strlcpy(char *, const char *, size_t);

#ifdef PERFUSE_CLOCK_VERSIONED
/* The C library's clock read with 64-bit seconds. */
int __clock_gettime50(clockid_t, struct timespec *);
#endif

static int
trace_clock(struct timespec *ts)
{
#ifdef PERFUSE_CLOCK_VERSIONED
	return __clock_gettime50(CLOCK_REALTIME, ts);
#else
	return clock_gettime(CLOCK_REALTIME, ts);
#endif
}

/* The entry with opcode 0 must stay last, as it ends the search in perfuse_opname and supplies the
   name for a miss. Gaps such as 7 and 19 are allowed. */
const struct perfuse_opcode perfuse_opcode[] = {
	{ 1, "LOOKUP" },
	{ 2, "FORGET" },
	{ 3, "GETATTR" },
	{ 4, "SETATTR" },
	{ 5, "READLINK" },
	{ 6, "SYMLINK" },
	{ 8, "MKNOD" },
	{ 9, "MKDIR" },
	{ 10, "UNLINK" },
	{ 11, "RMDIR" },
	{ 12, "RENAME" },
	{ 13, "LINK" },
	{ 14, "OPEN" },
	{ 15, "READ" },
	{ 16, "WRITE" },
	{ 17, "STATFS" },
	{ 18, "RELEASE" },
	{ 20, "FSYNC" },
	{ 21, "SETXATTR" },
	{ 22, "GETXATTR" },
	{ 23, "LISTXATTR" },
	{ 24, "REMOVEXATTR" },
	{ 25, "FLUSH" },
	{ 26, "INIT" },
	{ 27, "OPENDIR" },
	{ 28, "READDIR" },
	{ 29, "RELEASEDIR" },
	{ 30, "FSYNCDIR" },
	{ 31, "GETLK" },
	{ 32, "SETLK" },
	{ 33, "SETLKW" },
	{ 34, "ACCESS" },
	{ 35, "CREATE" },
	{ 36, "INTERRUPT" },
	{ 37, "BMAP" },
	{ 38, "DESTROY" },
	{ 39, "IOCTL" },
	{ 40, "POLL" },
	{ 4096, "CUSE_INIT" },
	{ 0, "UNKNOWN" },
};

/* Indexed by enum perfuse_qtype, so both must keep the same order. */
const char * const perfuse_qtypestr[] = {
	"READDIR",
	"READ",
	"WRITE",
	"AFTERWRITE",
	"OPEN",
	"AFTERXCHG",
	"RESIZE",
	"REF",
};

const char *
perfuse_opname(int opcode)
{
	const struct perfuse_opcode *po;

	/* The loop stops on the match or on the final entry, so po is valid either way and the result
	   is never NULL. */
	for (po = perfuse_opcode; po->opcode != 0; po++)
		if (po->opcode == opcode)
			break;
	return po->opname;
}

char *
perfuse_opdump_in(struct perfuse_state *ps, perfuse_msg_t *pm)
{
	/* One static buffer serves every call: the text lasts until the next call, which is why
	   perfuse_trace_begin copies it. Longer text is cut to fit. */
	static char buf[1024];
	struct fuse_in_header *fih = ps->ps_get_inhdr(pm);

	if (fih->opcode == FUSE_LOOKUP)
		(void)snprintf(buf, sizeof buf, "path = \"%s\"",
		    ps->ps_get_inpayload(pm));
	else
		buf[0] = '\0';
	return buf;
}

static void __attribute__((noreturn))
trace_fatal(const char *what)
{
	/* Saved at once, since syslog and the calls after it may change errno before the message for
	   err is formed. */
	int error = errno;

	if (perfuse_diagflags & PDF_SYSLOG)
		syslog(LOG_ERR, "%s: %m", what);
	if (perfuse_diagflags & PDF_FOREGROUND) {
		char buf[1024];

		if (strerror_r(error, buf, sizeof buf) != 0)
			buf[0] = '\0';
		(void)fprintf(stderr, "%s: %s", what, buf);
		abort();
	}
	errno = error;
	err(EX_OSERR, "%s", what);
}

struct perfuse_trace *
perfuse_trace_begin(struct perfuse_state *ps, puffs_cookie_t opc,
    perfuse_msg_t *pm)
{
	struct perfuse_trace *pt;

	if ((pt = malloc(sizeof *pt)) == NULL)
		trace_fatal("malloc failed");

	pt->pt_opcode = (int32_t)ps->ps_get_inhdr(pm)->opcode;
	/* malloc leaves the record unset, so each field is filled in before it joins the list. */
	pt->pt_status = inxchg;
	pt->pt_error = 0;
	pt->pt_end.tv_sec = 0;
	pt->pt_end.tv_nsec = 0;

	if (trace_clock(&pt->pt_start) != 0)
		trace_fatal("clock_gettime failed");

	if (opc == NULL)
		pt->pt_path[0] = '\0';
	else
		(void)strlcpy(pt->pt_path, perfuse_node_path(ps, opc),
		    sizeof pt->pt_path);

	(void)strlcpy(pt->pt_extra, perfuse_opdump_in(ps, pm),
	    sizeof pt->pt_extra);

	/* Appending keeps the list in order of start, which the trimming from the head depends on. */
	TAILQ_INSERT_TAIL(&ps->ps_trace, pt, pt_list);
	ps->ps_tracecount++;
	return pt;
}

void
perfuse_trace_end(struct perfuse_state *ps, struct perfuse_trace *pt,
    int error)
{
	/* The time is taken before the trimming so that the clean-up does not count as part of the
	   exchange. */
	if (trace_clock(&pt->pt_end) != 0)
		trace_fatal("clock_gettime failed");

	pt->pt_status = done;
	pt->pt_error = error;

	/* Trim from the head; a pending exchange there holds the rest. */
	while (ps->ps_tracecount > PERFUSE_TRACECOUNT_MAX) {
		struct perfuse_trace *fpt = TAILQ_FIRST(&ps->ps_trace);

		if (fpt == NULL || fpt->pt_status != done)
			break;
		/* The record just ended can be freed here too, if it was the old pending head of an
		   overfull list. Callers must not use pt after this call. */
		TAILQ_REMOVE(&ps->ps_trace, fpt, pt_list);
		free(fpt);
		ps->ps_tracecount--;
	}
}

static int
ts_less(const struct timespec *a, const struct timespec *b)
{
	/* Compares nanoseconds on equal seconds alone, so both values need tv_nsec below one second. */
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec;
	return a->tv_nsec < b->tv_nsec;
}

struct op_stat {
	int count;
	struct timespec min;
	struct timespec total;
	struct timespec max;
};

void
perfuse_trace_dump(struct puffs_usermount *pu, FILE *fp)
{
	struct op_stat st[PERFUSE_STAT_OPCODES];
	struct perfuse_state *ps;
	struct perfuse_trace *pt;
	int i;

	/* Without tracing the function returns before the truncation, and an earlier dump stays in the
	   file. */
	if ((perfuse_diagflags & PDF_TRACE) == 0)
		return;

	ps = puffs_getspecific(pu);

	/* Each dump replaces the previous one; a failure only leaves more. */
	if (ftruncate(fileno(fp), 0) != 0)
		clearerr(fp);
	(void)fseek(fp, 0, SEEK_SET);

	/* The zeroes matter: count starts the averages, and max grows from 0. */
	memset(st, 0, sizeof st);

	(void)fprintf(fp, "Last %lld operations\n", (long long)ps->ps_tracecount);

	TAILQ_FOREACH(pt, &ps->ps_trace, pt_list) {
		const char *quote = pt->pt_path[0] != '\0' ? "\"" : "";

		(void)fprintf(fp, "%lld.%09ld %s %s%s%s %s ",
		    (long long)pt->pt_start.tv_sec, (long)pt->pt_start.tv_nsec,
		    perfuse_opname(pt->pt_opcode),
		    quote, pt->pt_path, quote, pt->pt_extra);

		if (pt->pt_status == done) {
			struct timespec ts;

			ts.tv_sec = pt->pt_end.tv_sec - pt->pt_start.tv_sec;
			ts.tv_nsec = pt->pt_end.tv_nsec - pt->pt_start.tv_nsec;
			/* Borrows a second: from 10.900000000 to 11.100000000 gives 1 s and -800000000 ns,
			   which becomes 0.200000000. */
			if (ts.tv_nsec < 0) {
				ts.tv_sec--;
				ts.tv_nsec += NSEC_PER_SEC;
			}

			(void)fprintf(fp, "error = %d elapsed = %lld.%09lu ",
			    pt->pt_error, (long long)ts.tv_sec,
			    (unsigned long)ts.tv_nsec);

			/* Opcodes outside the table, such as CUSE_INIT (4096), are listed above but left out
			   of the statistics. */
			if (pt->pt_opcode >= 0 &&
			    pt->pt_opcode < PERFUSE_STAT_OPCODES) {
				struct op_stat *s = &st[pt->pt_opcode];

				s->count++;
				s->total.tv_sec += ts.tv_sec;
				s->total.tv_nsec += ts.tv_nsec;
				/* Both parts are below one second, so one carry is enough, and their sum stays
				   under 2000000000, which fits a 32-bit long. */
				if (s->total.tv_nsec >= NSEC_PER_SEC) {
					s->total.tv_sec++;
					s->total.tv_nsec -= NSEC_PER_SEC;
				}
				/* The first sample is taken as it is; compared with the zeroed min it would never
				   be stored. */
				if (s->count == 1 || ts_less(&ts, &s->min))
					s->min = ts;
				if (ts_less(&s->max, &ts))
					s->max = ts;
			}
		} else {
			(void)fprintf(fp, "ongoing ");
		}
		(void)fprintf(fp, "\n");
	}

	(void)fprintf(fp, "\nStatistics by operation\n");
	(void)fprintf(fp, "operation\tcount\tmin\tavg\tmax\n");

	for (i = 0; i < PERFUSE_STAT_OPCODES; i++) {
		uint64_t avg = 0;

		/* Guards the division for opcodes with no finished exchange, which still get a row of
		   zeroes. Example: a total of 3.500000000 over 2 gives 1750000000 ns, printed as
		   1.750000000. */
		if (st[i].count != 0)
			avg = ((uint64_t)st[i].total.tv_sec * NSEC_PER_SEC +
			    (uint64_t)st[i].total.tv_nsec) /
			    (uint64_t)st[i].count;

		(void)fprintf(fp, "%s\t%d\t%lld.%09ld\t%lld.%09ld\t%lld.%09ld\t\n",
		    perfuse_opname(i), st[i].count,
		    (long long)st[i].min.tv_sec, (long)st[i].min.tv_nsec,
		    (long long)(avg / NSEC_PER_SEC), (long)(avg % NSEC_PER_SEC),
		    (long long)st[i].max.tv_sec, (long)st[i].max.tv_nsec);
	}

	(void)fprintf(fp, "\n\nGlobal statistics\n");
	(void)fprintf(fp, "Nodes: %d\n", ps->ps_nodecount);
	(void)fprintf(fp, "Exchanges: %d\n", ps->ps_xchgcount);
	(void)fprintf(fp, "Nodes possibly leaked: %d\n", ps->ps_nodeleakcount);

	(void)fflush(fp);
}
