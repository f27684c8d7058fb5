// SCSI pass-through and bus control: the records a program exchanges with
// the 'Q' ioctls of every SCSI/ATAPI peripheral and the 'U' ioctls of a
// SCSI bus's control device.
#ifndef _SYS_SCSIIO_H_
#define _SYS_SCSIIO_H_

#include "sys/types.h"

struct scsi_user_cmd {
	uint32_t flags;		// SUC_*
	uint32_t timeout;	// milliseconds; 0 is refused
	uint8_t	 cmd[16];
	uint8_t	 cmdlen;
	uint8_t	 pad0[3];
	uint32_t databuf;	// user address
	uint32_t datalen;
	uint32_t datalen_used;
	uint8_t	 sense[48];
	uint8_t	 senselen;
	uint8_t	 senselen_used;
	uint8_t	 status;
	uint8_t	 retsts;	// SUC_OK ...
	uint32_t spare;
};
static_assert(sizeof(struct scsi_user_cmd) == 96);
static_assert(__builtin_offsetof(struct scsi_user_cmd, databuf) == 28);
static_assert(__builtin_offsetof(struct scsi_user_cmd, sense) == 40);
static_assert(__builtin_offsetof(struct scsi_user_cmd, senselen) == 88);
static_assert(__builtin_offsetof(struct scsi_user_cmd, retsts) == 91);

inline constexpr uint32_t SUC_READ = 0x1, SUC_WRITE = 0x2, SUC_ESCAPE = 0x10, SUC_TARGET = 0x20;
inline constexpr uint8_t SUC_OK = 0, SUC_TIMEOUT = 1, SUC_BUSY = 2, SUC_SENSE = 3, SUC_ERROR = 4;

struct scsi_addr {
	int32_t	type;		// SCSI_ADDR_*
	int32_t	bus;
	int32_t	target;
	int32_t	lun;		// SCSI only
};
static_assert(sizeof(struct scsi_addr) == 16);
inline constexpr int32_t SCSI_ADDR_SCSI = 0, SCSI_ADDR_ATAPI = 1;

inline constexpr unsigned long SCSI_IOC_COMMAND = 0xc0605101;
inline constexpr unsigned long SCSI_IOC_DEBUG = 0x80045102;
inline constexpr unsigned long SCSI_IOC_IDENTIFY = 0x40105104;
inline constexpr unsigned long SCSI_IOC_IDENTIFY_OLD = 0x400c5104;
inline constexpr unsigned long SCSI_IOC_Q5 = 0x20005105;
inline constexpr unsigned long SCSI_IOC_Q6 = 0x20005106;

// Bus control: {target, LUN}, -1 meaning all.
struct scbus_addr {
	int32_t	target;
	int32_t	lun;
};
static_assert(sizeof(struct scbus_addr) == 8);
inline constexpr unsigned long SCBUS_IOC_SCAN = 0x80085500;
inline constexpr unsigned long SCBUS_IOC_RESET = 0x20005501;
inline constexpr unsigned long SCBUS_IOC_DETACH = 0x80085502;
inline constexpr unsigned long SCBUS_IOC_PRESCAN = 0x20005503;

#endif
