// The Rio players' vendor requests, as a program asks for them.
#ifndef _DEV_USB_URIO_H_
#define _DEV_USB_URIO_H_

#include "sys/types.h"
#include "sys/ttycom.h"

struct urio_command {
	int32_t	length;		// only the low 16 bits go out as wLength
	int32_t	request;
	int32_t	requesttype;	// or-ed into the vendor request type
	int32_t	value;
	int32_t	index;
	uint32_t buffer;	// user address of the data stage
	int32_t	timeout;	// unused: requests time out after 5 s
};
static_assert(sizeof(struct urio_command) == 28, "urio_command");
static_assert(offsetof(struct urio_command, buffer) == 20, "urio_command buffer");

inline constexpr u_long URIO_SEND_COMMAND = _IOC(IOC_IN | IOC_OUT, 'U', 200, 28);
inline constexpr u_long URIO_RECV_COMMAND = _IOC(IOC_IN | IOC_OUT, 'U', 201, 28);
static_assert(URIO_SEND_COMMAND == 0xc01c55c8 && URIO_RECV_COMMAND == 0xc01c55c9, "urio ioctls");

#endif
