/*
 * Lays out fixed-size records with 4-byte alignment and pins their sizes and offsets with static
 * asserts, so a change that would shift what a program reads stops the build. Device information
 * exists in a current and an old shape, and each event record embeds one of them in a union. The
 * ioctl numbers at the end carry the size of their record, which ties the numbers to the layouts
 * above them.
 */
#ifndef _DEV_USB_USB_EVENT_H_
#define _DEV_USB_USB_EVENT_H_

// The records /dev/usb hands to programs: events, device information in
// the current and the old layout, and control requests. ARM layouts.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/usb/usb.h"

// Four names of 16 bytes take 64 bytes, the distance from udi_devnames at 1188 to udi_ports at
// 1252.
constexpr int USB_MAX_DEVNAMES = 4, USB_MAX_DEVNAMELEN = 16;
constexpr int USB_MAX_STRING_LEN = 128, USB_MAX_ENCODED_STRING = 384;
constexpr int USB_EVENT_QUEUE_MAX = 100;

// USB device addresses have seven bits, so these values from the top of a byte cannot be mistaken
// for one.
enum : int {
	USB_PORT_ENABLED = 0xff, USB_PORT_SUSPENDED = 0xfe, USB_PORT_POWERED = 0xfd,
	USB_PORT_DISABLED = 0xfc,
};

struct usb_device_info {
	uint8_t	udi_bus;
	uint8_t	udi_addr;
	// Explicit padding: it puts the 32-bit cookie at offset 4.
	uint8_t	udi_pad0[2];
	uint32_t udi_cookie;
	char	udi_product[USB_MAX_ENCODED_STRING];
	char	udi_vendor[USB_MAX_ENCODED_STRING];
	char	udi_release[8];
	char	udi_serial[USB_MAX_ENCODED_STRING];
	uint16_t udi_productNo;
	uint16_t udi_vendorNo;
	uint16_t udi_releaseNo;
	uint8_t	udi_class;
	uint8_t	udi_subclass;
	uint8_t	udi_protocol;
	uint8_t	udi_config;
	uint8_t	udi_speed;
	// Fills the gap before udi_power: three 16-bit numbers from 1168 end at 1174, five single
	// bytes end at 1179, and this one brings it to 1180.
	uint8_t	udi_pad1;
	int32_t	udi_power;
	int32_t	udi_nports;
	char	udi_devnames[USB_MAX_DEVNAMES][USB_MAX_DEVNAMELEN];
	uint8_t	udi_ports[16];
};
static_assert(sizeof(struct usb_device_info) == 1268);
static_assert(__builtin_offsetof(struct usb_device_info, udi_serial) == 784);
static_assert(__builtin_offsetof(struct usb_device_info, udi_productNo) == 1168);
static_assert(__builtin_offsetof(struct usb_device_info, udi_power) == 1180);
static_assert(__builtin_offsetof(struct usb_device_info, udi_devnames) == 1188);
static_assert(__builtin_offsetof(struct usb_device_info, udi_ports) == 1252);

// Has 128-byte strings and no serial number. That saves 2 * 256 + 384 = 896 bytes, the difference
// between 1268 and 372.
struct usb_device_info_old {
	uint8_t	udi_bus;
	uint8_t	udi_addr;
	uint8_t	udi_pad0[2];
	uint32_t udi_cookie;
	char	udi_product[USB_MAX_STRING_LEN];
	char	udi_vendor[USB_MAX_STRING_LEN];
	char	udi_release[8];
	uint16_t udi_productNo;
	uint16_t udi_vendorNo;
	uint16_t udi_releaseNo;
	uint8_t	udi_class;
	uint8_t	udi_subclass;
	uint8_t	udi_protocol;
	uint8_t	udi_config;
	uint8_t	udi_speed;
	uint8_t	udi_pad1;
	int32_t	udi_power;
	int32_t	udi_nports;
	char	udi_devnames[USB_MAX_DEVNAMES][USB_MAX_DEVNAMELEN];
	uint8_t	udi_ports[16];
};
static_assert(sizeof(struct usb_device_info_old) == 372);
static_assert(__builtin_offsetof(struct usb_device_info_old, udi_productNo) == 272);
static_assert(__builtin_offsetof(struct usb_device_info_old, udi_power) == 284);
static_assert(__builtin_offsetof(struct usb_device_info_old, udi_devnames) == 292);
static_assert(__builtin_offsetof(struct usb_device_info_old, udi_ports) == 356);

enum : int32_t {
	USB_EVENT_BUS_ATTACH = 1, USB_EVENT_BUS_DETACH = 2, USB_EVENT_DEVICE_ATTACH = 3,
	USB_EVENT_DEVICE_DETACH = 4, USB_EVENT_DRIVER_ATTACH = 5, USB_EVENT_DRIVER_DETACH = 6,
};

// Seconds as two 32-bit halves, low first, so the record stays 4-aligned
// as on the board.
struct usb_event_time {
	// The seconds are tv_sec_hi << 32 | tv_sec_lo. The record takes 12 bytes, so after ue_type the
	// union starts at 16.
	uint32_t tv_sec_lo;
	uint32_t tv_sec_hi;
	int32_t	tv_nsec;
};

struct usb_event {
	int32_t	ue_type;
	struct usb_event_time ue_time;
	union {
		struct {
			int32_t	ue_bus;
		} ue_ctrlr;
		struct usb_device_info ue_device;
		struct {
			uint32_t ue_cookie;
			char	ue_devname[USB_MAX_DEVNAMELEN];
		} ue_driver;
	} u;
};
// 16 bytes of header plus the largest union member, the 1268 bytes of device information.
static_assert(sizeof(struct usb_event) == 1284);
static_assert(__builtin_offsetof(struct usb_event, u) == 16);

struct usb_event_old {
	int32_t	ue_type;
	struct usb_event_time ue_time;
	union {
		struct {
			int32_t	ue_bus;
		} ue_ctrlr;
		struct usb_device_info_old ue_device;
		struct {
			uint32_t ue_cookie;
			char	ue_devname[USB_MAX_DEVNAMELEN];
		} ue_driver;
	} u;
};
static_assert(sizeof(struct usb_event_old) == 388);

struct usb_ctl_request {
	int32_t	ucr_addr;
	struct usb_device_request ucr_request;
	// An integer instead of a pointer, so the record keeps its 24 bytes whatever the compiler's
	// pointer size.
	uint32_t ucr_data;		// user address
	int32_t	ucr_flags;
	int32_t	ucr_actlen;
};
static_assert(sizeof(struct usb_ctl_request) == 24);

// In, out and both: 0x80000000, 0x40000000; the length in bits 16-28.
inline constexpr u_long
usb_ioc(u_long inout, int num, u_long len)
{
	// For a 24-byte control request: 0xc0000000 | 0x18 << 16 | 0x55 << 8 | 1 = 0xc0185501. Lengths
	// above 0x1fff would lose their high bits.
	return inout | (len & 0x1fff) << 16 | (u_long)'U' << 8 | (u_long)num;
}
inline constexpr u_long USBIOC_DO_REQUEST = usb_ioc(0xc0000000, 1, sizeof(struct usb_ctl_request));
inline constexpr u_long USBIOC_DEVICE_INFO = usb_ioc(0xc0000000, 4, sizeof(struct usb_device_info));
// Shares number 4 with the current request; the length field alone tells them apart, 0x174 against
// 0x4f4.
inline constexpr u_long USBIOC_DEVICE_INFO_OLD = usb_ioc(0xc0000000, 4,
    sizeof(struct usb_device_info_old));
inline constexpr u_long USBIOC_BUS_STATS = usb_ioc(0x40000000, 5, 4 * sizeof(uint32_t));
static_assert(USBIOC_DO_REQUEST == 0xc0185501 && USBIOC_DEVICE_INFO == 0xc4f45504 &&
    USBIOC_DEVICE_INFO_OLD == 0xc1745504 && USBIOC_BUS_STATS == 0x40105505);

struct usb_device;
void	usb_add_event(int, struct usb_event *);
void	usb_free_event(struct usb_event *);
int	usb_get_next_event(struct usb_event *);
void	usbd_add_dev_event(int, struct usb_device *);
void	usbd_add_drv_event(int, struct usb_device *, device_t);
void	usbd_fill_deviceinfo(struct usb_device *, struct usb_device_info *, int);
void	usbd_fill_deviceinfo_old(struct usb_device *, struct usb_device_info_old *, int);

#endif
