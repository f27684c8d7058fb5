// Where the kernel is, for the machine's watchdog: the LWP on the CPU,
// its state and what it waits on.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/cpu.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/initstep.h"

static void
where_copy(char *to, size_t size, const char *from)
{
	size_t i = 0;
	for (; from != nullptr && i + 1 < size && from[i] != '\0'; i++)
		to[i] = from[i];
	to[i] = '\0';
}

// The machine's watchdog asks from whatever the kernel was doing when it
// stopped making progress: plain reads, no lock.
void
lwp_where(struct hw_where *w)
{
	struct cpu_info *ci = curcpu();
	struct lwp *l = ci != nullptr ? ci->ci_curlwp : nullptr;

	w->pid = -1;
	w->lid = -1;
	w->stat = -1;
	w->wchan = 0;
	w->wmesg[0] = '\0';
	w->comm[0] = '\0';
	if (l == nullptr)
		return;
	w->lid = l->l_lid;
	w->stat = l->l_stat;
	w->wchan = (uint32_t)(uintptr_t)l->l_wchan;
	// The message outlives the sleep it named.
	if (l->l_wchan != nullptr)
		where_copy(w->wmesg, sizeof(w->wmesg), l->l_wmesg);
	if (l->l_proc != nullptr) {
		w->pid = l->l_proc->p_pid;
		where_copy(w->comm, sizeof(w->comm), l->l_proc->p_comm);
	} else {
		where_copy(w->comm, sizeof(w->comm), l->l_name);
	}
}

static void
cpu_where_init(void)
{
	hw_set_where(lwp_where);
}
INIT_STEP(cpu_where_init);
