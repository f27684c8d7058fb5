// The line-discipline registry and the two built-in disciplines, which
// route everything into the terminal core.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/poll.h"
#include "sys/tty.h"
#include "lib/libkern/libkern.h"

namespace {

// Newest first, under tty_lock.
LIST_HEAD(, ttyldisc) ttyldisc_list = LIST_HEAD_INITIALIZER(ttyldisc_list);

constexpr size_t TTLINEDNAMELEN = 32;

struct ttyldisc termios_disc = {
	"termios", {}, 0, 0, ttylopen, ttylclose, ttread, ttwrite, ttynullioctl,
	ttyinput, ttstart, ttymodem, ttpoll,
};

struct ttyldisc ntty_disc = {
	"ntty", {}, 0, 0, ttylopen, ttylclose, ttread, ttwrite, ttynullioctl,
	ttyinput, ttstart, ttymodem, ttpoll,
};

// The numbers listed here are all below 10, where ttyldisc_attach begins its search for unlisted
// names, so a searched number cannot collide with a listed one.
struct legacy_name { const char *name; int no; };
constexpr legacy_name legacy_names[] = {
	{"termios", 0}, {"ntty", 2}, {"tablet", 3}, {"slip", 4}, {"ppp", 5},
	{"strip", 6}, {"hdlc", 9},
};

inline bool
builtin(const struct ttyldisc *d)
{
	return d == &termios_disc || d == &ntty_disc;
}

// The caller must hold tty_lock, because the list is walked here without taking it.
bool
number_taken(int no)
{
	struct ttyldisc *d;
	LIST_FOREACH(d, &ttyldisc_list, l_list)
		if (d->l_no == no)
			return true;
	return false;
}

} // namespace

// EPASSTHROUGH means the discipline did not handle the command; ptyioctl, for one, then offers it
// to ttioctl.
int
ttynullioctl(struct tty *, u_long, void *, int, struct lwp *)
{
	return EPASSTHROUGH;
}

int
ttyerrpoll(struct tty *, int, struct lwp *)
{
	return POLLERR;
}

int
ttyldisc_attach(struct ttyldisc *disc)
{
	if (strlen(disc->l_name) >= TTLINEDNAMELEN)
		return ENAMETOOLONG;
	mutex_spin_enter(&tty_lock);
	struct ttyldisc *d;
	// The duplicate check and the insertion share one hold of tty_lock, so two attaches of the
	// same name cannot both succeed.
	LIST_FOREACH(d, &ttyldisc_list, l_list) {
		if (strcmp(d->l_name, disc->l_name) == 0) {
			mutex_spin_exit(&tty_lock);
			return EEXIST;
		}
	}
	int no = -1;
	for (const legacy_name &ln : legacy_names)
		if (strcmp(ln.name, disc->l_name) == 0)
			no = ln.no;
	// An unlisted name gets the lowest free number from 10 up: with 10 and 12 in use it gets 11.
	if (no < 0)
		for (no = 10; number_taken(no); no++)
			continue;
	disc->l_no = no;
	disc->l_refcnt = 0;
	LIST_INSERT_HEAD(&ttyldisc_list, disc, l_list);
	mutex_spin_exit(&tty_lock);
	return 0;
}

int
ttyldisc_detach(struct ttyldisc *disc)
{
	mutex_spin_enter(&tty_lock);
	// A nonzero count means some lookup result has not been released yet, and its holder still
	// uses the record.
	if (builtin(disc) || disc->l_refcnt != 0) {
		mutex_spin_exit(&tty_lock);
		return EBUSY;
	}
	LIST_REMOVE(disc, l_list);
	mutex_spin_exit(&tty_lock);
	return 0;
}

struct ttyldisc *
ttyldisc_lookup(const char *name)
{
	mutex_spin_enter(&tty_lock);
	struct ttyldisc *d;
	LIST_FOREACH(d, &ttyldisc_list, l_list)
		if (strcmp(d->l_name, name) == 0)
			break;
	// The reference is taken before the lock is dropped, so a detach cannot slip in between
	// finding the record and holding it. Built-in records need no count because detach refuses
	// them outright.
	if (d != nullptr && !builtin(d))
		d->l_refcnt++;
	mutex_spin_exit(&tty_lock);
	return d;
}

struct ttyldisc *
ttyldisc_lookup_bynum(int no)
{
	mutex_spin_enter(&tty_lock);
	struct ttyldisc *d;
	LIST_FOREACH(d, &ttyldisc_list, l_list)
		if (d->l_no == no)
			break;
	if (d != nullptr && !builtin(d))
		d->l_refcnt++;
	mutex_spin_exit(&tty_lock);
	return d;
}

// Gives back the reference from either lookup. Null is accepted, so a failed lookup's result may
// be passed straight in.
void
ttyldisc_release(struct ttyldisc *disc)
{
	if (disc == nullptr || builtin(disc))
		return;
	mutex_spin_enter(&tty_lock);
	KASSERT(disc->l_refcnt != 0);
	disc->l_refcnt--;
	mutex_spin_exit(&tty_lock);
}

struct ttyldisc *
ttyldisc_default(void)
{
	return &termios_disc;
}

void
ttyldisc_init(void)
{
	if (ttyldisc_attach(&termios_disc) != 0)
		panic("ttyldisc_init: termios_disc");
	if (ttyldisc_attach(&ntty_disc) != 0)
		panic("ttyldisc_init: ntty_disc");
}
INIT_STEP(ttyldisc_init);
