// The print routine shared by the infrared drivers' children.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ir/ir.h"

int
ir_print(void *aux, const char *pnp)
{
	const struct ir_attach_args *ia = (const struct ir_attach_args *)aux;
	if (pnp != nullptr) {
		const char *type = ia->ia_type == IR_TYPE_IRFRAME ? "irframe" :
		    ia->ia_type == IR_TYPE_CIR ? "cir" : "";
		aprint_normal("%s at %s", type, pnp);
	}
	return UNCONF;
}
