/*
 * Brings up kernel memory and the property pools in two steps, counts the items the pools have
 * out, and runs a function on another stack. For the last, the function and its argument are
 * stored in file-level variables, callee_entry picks them up after the context switch, and a
 * second switch returns to the caller. There is one pair of contexts, so such runs must not nest.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/pool.h"
#include "tests/kern/mem/mem_fixture.h"
#include "common/lib/libprop/prop_object_impl.h"
#include "tests/common/lib/libprop/prop_fixture.h"

namespace {

uintptr_t caller_ctx[HW_CTX_WORDS];
uintptr_t callee_ctx[HW_CTX_WORDS];
void (*callee_fn)(void *);
void *callee_arg;

void
callee_entry(void *)
{
	callee_fn(callee_arg);
	// A finished context is not resumed; the next run initializes it afresh.
	hw_ctx_switch(callee_ctx, caller_ctx);
	panic("prop fixture: stack context resumed");
}

} // namespace

void
prop_fixture_boot(void)
{
	mem_fixture_boot();
}

void
prop_fixture_init(void)
{
	mem_fixture_init();
	prop_kern_init();
}

unsigned int
prop_fixture_items_out(void)
{
	struct pool *pools[] = {&_prop_string_pool, &_prop_number_pool,
	    &_prop_dictionary_pool, &_prop_dictionary_keysym16_pool,
	    &_prop_dictionary_keysym32_pool, &_prop_dictionary_keysym128_pool,
	    &_prop_data_pool, &_prop_array_pool};
	unsigned int n = 0;
	for (struct pool *pp : pools)
		n += pp->pr_nout;
	return n;
}

void
prop_fixture_run_on_stack(void *stack, uint32_t size, void (*fn)(void *), void *arg)
{
	callee_fn = fn;
	callee_arg = arg;
	hw_ctx_init(callee_ctx, stack, size, callee_entry, nullptr);
	hw_ctx_switch(caller_ctx, callee_ctx);
}
