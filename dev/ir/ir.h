#ifndef _DEV_IR_IR_H_
#define _DEV_IR_IR_H_

// What an infrared driver offers its children at "irbus": the kind of
// child, that kind's method table and the driver's state.

enum : int {
	IR_TYPE_IRFRAME = 0,
	IR_TYPE_CIR = 1,
};

struct ir_attach_args {
	int ia_type;
	const void *ia_methods;
	void *ia_handle;
};

int	ir_print(void *, const char *);

#endif
