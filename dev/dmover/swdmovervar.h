/*
 * Gives access to the software back end's algorithm table, its thread and its processing routines.
 * An algorithm's dad_data points to a swdmover_function, whose routine takes one request and
 * completes it through dmover_done, whether the work succeeded or failed.
 */
#ifndef _DEV_DMOVER_SWDMOVERVAR_H_
#define _DEV_DMOVER_SWDMOVERVAR_H_

// The software data mover's tables, visible for the tests.

#include "dev/dmover/dmovervar.h"

struct swdmover_function {
	void	(*sdf_process)(struct dmover_request *);
};

extern const struct dmover_algdesc swdmover_algdescs[];
extern struct dmover_backend swdmover_backend;
extern struct lwp *swdmover_lwp;

void	swdmoverattach(int);
void	swdmover_process(struct dmover_backend *);
void	swdmover_thread(void *);
void	swdmover_func_zero_process(struct dmover_request *);
void	swdmover_func_fill8_process(struct dmover_request *);
void	swdmover_func_copy_process(struct dmover_request *);
void	swdmover_func_xor_process(struct dmover_request *);
void	swdmover_func_iscsi_crc32c_process(struct dmover_request *);

#endif
