// Bringing the VM system up, in its fixed order.

#include "sys/param.h"
#include "uvm/uvm_pager.h"
#include "sys/systm.h"
#include "sys/sched.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_pdpolicy.h"
#include "uvm/uvm_readahead.h"
#include "uvm/uvm_emap.h"
#include "uvm/uvm_loan.h"
#include "sys/debug_check.h"

// The debugging build's allocation tracking, when its library is linked.
#pragma weak debug_init
#pragma weak uvm_pagezerocheck
#pragma weak uvm_zerocheckkva

void uvm_prop_init(void);
void uvm_proc0_init(void);

void
uvm_init(void)
{
	vaddr_t kvm_start, kvm_end;

	if (uvmexp.pagesize == 0)
		panic("uvm_init: page size not set");
	memset(&uvm, 0, sizeof(uvm));
	averunnable.fscale = 2048;
	uvm_page_init(&kvm_start, &kvm_end);
	uvm_map_init();
	uao_init();
	uvm_km_bootstrap(kvm_start, kvm_end);
	uvm_map_init_caches();
	uvm_amap_init();
	pmap_init();
	uvm_km_init();
	if (debug_init != nullptr)
		debug_init();
	// The window the known-zero page check reads a freed page through.
	if (uvm_pagezerocheck != nullptr)
		uvm_zerocheckkva = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY);
	// The pager map, where the image has the pagers; then loans.
	uvm_pager_init();
	uvm_loan_init();
	(void)uao_create(0x3FFFFFFF, UAO_FLAG_KERNSLOTS);
	uvmpdpol_reinit();
	uvm_anon_init();
	uvm_uarea_init();
	uvm_prop_init();
	uvm_ra_init();
	uvm_emap_sysinit();
	uvm_proc0_init();
}
INIT_STEP(uvm_init);
