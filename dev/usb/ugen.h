#ifndef _DEV_USB_UGEN_H_
#define _DEV_USB_UGEN_H_

// What a program hands the generic USB device's ioctls: ARM layouts, all
// integers 32-bit.

#include "sys/types.h"
#include "dev/usb/usb.h"
#include "dev/usb/usb_event.h"

struct usb_alt_interface {
	int32_t	uai_config_index;
	int32_t	uai_interface_index;
	int32_t	uai_alt_no;
};
static_assert(sizeof(struct usb_alt_interface) == 12);

struct usb_config_desc {
	int32_t	ucd_config_index;
	struct usb_config_descriptor ucd_desc;
};
static_assert(sizeof(struct usb_config_desc) == 16);
static_assert(__builtin_offsetof(struct usb_config_desc, ucd_desc) == 4);

struct usb_interface_desc {
	int32_t	uid_config_index;
	int32_t	uid_interface_index;
	int32_t	uid_alt_index;
	struct usb_interface_descriptor uid_desc;
};
static_assert(sizeof(struct usb_interface_desc) == 24);
static_assert(__builtin_offsetof(struct usb_interface_desc, uid_desc) == 12);

struct usb_endpoint_desc {
	int32_t	ued_config_index;
	int32_t	ued_interface_index;
	int32_t	ued_alt_index;
	int32_t	ued_endpoint_index;
	struct usb_endpoint_descriptor ued_desc;
};
static_assert(sizeof(struct usb_endpoint_desc) == 24);
static_assert(__builtin_offsetof(struct usb_endpoint_desc, ued_desc) == 16);

struct usb_full_desc {
	int32_t	ufd_config_index;
	uint32_t ufd_size;
	uint32_t ufd_data;		// user address
};
static_assert(sizeof(struct usb_full_desc) == 12);

struct usb_string_desc {
	int32_t	usd_string_index;
	int32_t	usd_language_id;
	struct usb_string_descriptor usd_desc;
};
static_assert(sizeof(struct usb_string_desc) == 264);
static_assert(__builtin_offsetof(struct usb_string_desc, usd_desc) == 8);

struct usb_bulk_ra_wb_opt {
	uint32_t uro_bufsize;
	uint32_t uro_readsize;
};
static_assert(sizeof(struct usb_bulk_ra_wb_opt) == 8);

constexpr int USB_CURRENT_CONFIG_INDEX = -1;
constexpr int USB_CURRENT_ALT_INDEX = -1;

inline constexpr u_long UGENIOC_GET_CONFIG = usb_ioc(0x40000000, 100, sizeof(int32_t));
inline constexpr u_long UGENIOC_SET_CONFIG = usb_ioc(0x80000000, 101, sizeof(int32_t));
inline constexpr u_long UGENIOC_GET_ALT = usb_ioc(0xc0000000, 102, sizeof(struct usb_alt_interface));
inline constexpr u_long UGENIOC_SET_ALT = usb_ioc(0xc0000000, 103, sizeof(struct usb_alt_interface));
inline constexpr u_long UGENIOC_COUNT_ALTS = usb_ioc(0xc0000000, 104,
    sizeof(struct usb_alt_interface));
inline constexpr u_long UGENIOC_DEVICE_DESC = usb_ioc(0x40000000, 105,
    sizeof(struct usb_device_descriptor));
inline constexpr u_long UGENIOC_CONFIG_DESC = usb_ioc(0xc0000000, 106, sizeof(struct usb_config_desc));
inline constexpr u_long UGENIOC_IFACE_DESC = usb_ioc(0xc0000000, 107,
    sizeof(struct usb_interface_desc));
inline constexpr u_long UGENIOC_EP_DESC = usb_ioc(0xc0000000, 108, sizeof(struct usb_endpoint_desc));
inline constexpr u_long UGENIOC_FULL_DESC = usb_ioc(0xc0000000, 109, sizeof(struct usb_full_desc));
inline constexpr u_long UGENIOC_STRING_DESC = usb_ioc(0xc0000000, 110, sizeof(struct usb_string_desc));
inline constexpr u_long UGENIOC_REQUEST = usb_ioc(0xc0000000, 111, sizeof(struct usb_ctl_request));
inline constexpr u_long UGENIOC_DEVICE_INFO = usb_ioc(0x40000000, 112, sizeof(struct usb_device_info));
inline constexpr u_long UGENIOC_DEVICE_INFO_OLD = usb_ioc(0x40000000, 112,
    sizeof(struct usb_device_info_old));
inline constexpr u_long UGENIOC_SHORT_OK = usb_ioc(0x80000000, 113, sizeof(int32_t));
inline constexpr u_long UGENIOC_TIMEOUT = usb_ioc(0x80000000, 114, sizeof(int32_t));
inline constexpr u_long UGENIOC_READ_AHEAD = usb_ioc(0x80000000, 115, sizeof(int32_t));
inline constexpr u_long UGENIOC_WRITE_BEHIND = usb_ioc(0x80000000, 116, sizeof(int32_t));
inline constexpr u_long UGENIOC_READ_AHEAD_OPT = usb_ioc(0x80000000, 117,
    sizeof(struct usb_bulk_ra_wb_opt));
inline constexpr u_long UGENIOC_WRITE_BEHIND_OPT = usb_ioc(0x80000000, 118,
    sizeof(struct usb_bulk_ra_wb_opt));
static_assert(UGENIOC_GET_CONFIG == 0x40045564 && UGENIOC_SET_CONFIG == 0x80045565 &&
    UGENIOC_GET_ALT == 0xc00c5566 && UGENIOC_SET_ALT == 0xc00c5567 &&
    UGENIOC_COUNT_ALTS == 0xc00c5568 && UGENIOC_DEVICE_DESC == 0x40125569 &&
    UGENIOC_CONFIG_DESC == 0xc010556a && UGENIOC_IFACE_DESC == 0xc018556b &&
    UGENIOC_EP_DESC == 0xc018556c && UGENIOC_FULL_DESC == 0xc00c556d &&
    UGENIOC_STRING_DESC == 0xc108556e && UGENIOC_REQUEST == 0xc018556f &&
    UGENIOC_DEVICE_INFO == 0x44f45570 && UGENIOC_DEVICE_INFO_OLD == 0x41745570 &&
    UGENIOC_SHORT_OK == 0x80045571 && UGENIOC_TIMEOUT == 0x80045572 &&
    UGENIOC_READ_AHEAD == 0x80045573 && UGENIOC_WRITE_BEHIND == 0x80045574 &&
    UGENIOC_READ_AHEAD_OPT == 0x80085575 && UGENIOC_WRITE_BEHIND_OPT == 0x80085576);

#endif
