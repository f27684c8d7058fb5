@ The calls of the extended-attribute program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	xa_open, 5, 0
	CALL	xa_extattrctl, 360, 0
	CALL	xa_extattr_set_file, 361, 0
	CALL	xa_extattr_get_file, 362, 0
	CALL	xa_extattr_delete_file, 363, 0
	CALL	xa_extattr_get_fd, 365, 0
	CALL	xa_extattr_list_file, 371, 0
	CALL	xa_setxattr, 375, 0
	CALL	xa_fsetxattr, 377, 0
	CALL	xa_getxattr, 378, 0
	CALL	xa_fgetxattr, 380, 0
	CALL	xa_listxattr, 381, 0
	CALL	xa_removexattr, 384, 0
	CALL	xa_extattr_set_fd, 364, 0
	CALL	xa_extattr_delete_fd, 366, 0
	CALL	xa_extattr_set_link, 367, 0
	CALL	xa_extattr_get_link, 368, 0
	CALL	xa_extattr_delete_link, 369, 0
	CALL	xa_extattr_list_fd, 370, 0
	CALL	xa_extattr_list_link, 372, 0
	CALL	xa_lsetxattr, 376, 0
	CALL	xa_lgetxattr, 379, 0
	CALL	xa_llistxattr, 382, 0
	CALL	xa_flistxattr, 383, 0
	CALL	xa_lremovexattr, 385, 0
	CALL	xa_fremovexattr, 386, 0

	.ltorg

	.section .note.GNU-stack, "", %progbits
