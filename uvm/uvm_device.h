// The device pager: mappings of character devices through the driver's
// mmap entry.
#ifndef _UVM_UVM_DEVICE_H_
#define _UVM_UVM_DEVICE_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "uvm/uvm_object.h"

constexpr int UVM_DEVICE_HOLD = 0x1;	// a thread is attaching to it
constexpr int UVM_DEVICE_WANTED = 0x2;	// a thread waits for the hold

struct uvm_device {
	struct uvm_object u_obj;	// first
	int	u_flags;		// udv_lock
	dev_t	u_device;
	LIST_ENTRY(uvm_device) u_list;	// udv_lock
};

extern const struct uvm_pagerops uvm_deviceops;

void	udv_init(void);
struct uvm_object *udv_attach(dev_t, vm_prot_t, voff_t, vsize_t);
bool	uvm_obj_is_device(const struct uvm_object *);

#endif
