// Bringing the VM system up, in its fixed order.

#include "sys/param.h"
#include "sys/systm.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_pdpolicy.h"

void pmap_init(void) __attribute__((weak));
void uvm_prop_init(void);

void
uvm_init(void)
{
	vaddr_t kvm_start, kvm_end;

	if (uvmexp.pagesize == 0)
		panic("uvm_init: page size not set");
	// The load-average record's scale belongs to the scheduler, which
	// sets it itself.
	uvm_page_init(&kvm_start, &kvm_end);
	uvm_map_init();
	uao_init();
	uvm_km_bootstrap(kvm_start, kvm_end);
	uvm_map_init_caches();
	uvm_amap_init();
	if (pmap_init != nullptr)
		pmap_init();
	uvm_km_init();
	uvmpdpol_reinit();
	uvm_anon_init();
	uvm_uarea_init();
	uvm_prop_init();
}
