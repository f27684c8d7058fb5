#ifndef _DEV_USB_USB_H_
#define _DEV_USB_USB_H_

// The bus's wire formats: SETUP packets, standard and hub descriptors,
// request and feature numbers. Multi-byte fields stay little-endian byte
// arrays, as the device sent them; UGETW/USETW read and write them.

#include "sys/types.h"

constexpr int USB_MAX_DEVICES = 128;
constexpr int USB_START_ADDR = 0;
constexpr int USB_HUB_MAX_DEPTH = 5;
constexpr int USB_INTERVAL_DEFAULT = -1;
constexpr int USB_PORT_ROOT_RESET_DELAY = 50;
constexpr int USB_MAX_IPACKET = 8;

inline uint16_t UGETW(const uint8_t *w) { return (uint16_t)(w[0] | w[1] << 8); }
inline void USETW(uint8_t *w, uint16_t v) { w[0] = (uint8_t)v; w[1] = (uint8_t)(v >> 8); }
inline void USETW2(uint8_t *w, uint8_t hi, uint8_t lo) { w[0] = lo; w[1] = hi; }
inline uint32_t UGETDW(const uint8_t *w)
{
	return (uint32_t)w[0] | (uint32_t)w[1] << 8 | (uint32_t)w[2] << 16 | (uint32_t)w[3] << 24;
}

struct usb_device_request {
	uint8_t bmRequestType;
	uint8_t bRequest;
	uint8_t wValue[2];
	uint8_t wIndex[2];
	uint8_t wLength[2];
};
static_assert(sizeof(struct usb_device_request) == 8);

// bmRequestType
enum : uint8_t {
	UT_WRITE = 0x00, UT_READ = 0x80,
	UT_STANDARD = 0x00, UT_CLASS = 0x20, UT_VENDOR = 0x40,
	UT_DEVICE = 0x00, UT_INTERFACE = 0x01, UT_ENDPOINT = 0x02, UT_OTHER = 0x03,
	UT_READ_DEVICE = 0x80, UT_READ_INTERFACE = 0x81, UT_READ_ENDPOINT = 0x82,
	UT_WRITE_DEVICE = 0x00, UT_WRITE_INTERFACE = 0x01, UT_WRITE_ENDPOINT = 0x02,
	UT_READ_CLASS_DEVICE = 0xa0, UT_READ_CLASS_INTERFACE = 0xa1,
	UT_READ_CLASS_OTHER = 0xa3, UT_WRITE_CLASS_DEVICE = 0x20,
	UT_WRITE_CLASS_INTERFACE = 0x21, UT_WRITE_CLASS_OTHER = 0x23,
	UT_WRITE_VENDOR_DEVICE = 0x40, UT_READ_VENDOR_DEVICE = 0xc0,
};

// bRequest
enum : uint8_t {
	UR_GET_STATUS = 0, UR_CLEAR_FEATURE = 1, UR_SET_FEATURE = 3, UR_SET_ADDRESS = 5,
	UR_GET_DESCRIPTOR = 6, UR_SET_DESCRIPTOR = 7, UR_GET_CONFIG = 8, UR_SET_CONFIG = 9,
	UR_GET_INTERFACE = 10, UR_SET_INTERFACE = 11, UR_SYNCH_FRAME = 12,
	UR_CLEAR_TT_BUFFER = 8, UR_RESET_TT = 9, UR_GET_TT_STATE = 10, UR_STOP_TT = 11,
};

// Descriptor types
enum : uint8_t {
	UDESC_DEVICE = 1, UDESC_CONFIG = 2, UDESC_STRING = 3, UDESC_INTERFACE = 4,
	UDESC_ENDPOINT = 5, UDESC_DEVICE_QUALIFIER = 6, UDESC_OTHER_SPEED_CONFIGURATION = 7,
	UDESC_HID = 0x21, UDESC_REPORT = 0x22, UDESC_HUB = 0x29,
};

// Features
enum : uint16_t {
	UF_ENDPOINT_HALT = 0,
	UHF_C_HUB_LOCAL_POWER = 0, UHF_C_HUB_OVER_CURRENT = 1,
	UHF_PORT_CONNECTION = 0, UHF_PORT_ENABLE = 1, UHF_PORT_SUSPEND = 2,
	UHF_PORT_OVER_CURRENT = 3, UHF_PORT_RESET = 4, UHF_PORT_POWER = 8,
	UHF_PORT_LOW_SPEED = 9, UHF_C_PORT_CONNECTION = 16, UHF_C_PORT_ENABLE = 17,
	UHF_C_PORT_SUSPEND = 18, UHF_C_PORT_OVER_CURRENT = 19, UHF_C_PORT_RESET = 20,
	UHF_PORT_TEST = 21, UHF_PORT_INDICATOR = 22,
};

constexpr uint8_t UE_DIR_IN = 0x80, UE_ADDR = 0x0f, UE_XFERTYPE = 0x03;
enum : uint8_t { UE_CONTROL = 0, UE_ISOCHRONOUS = 1, UE_BULK = 2, UE_INTERRUPT = 3 };
inline int UE_GET_DIR(uint8_t a) { return a & UE_DIR_IN; }
inline int UE_GET_ADDR(uint8_t a) { return a & UE_ADDR; }
inline int UE_GET_XFERTYPE(uint8_t a) { return a & UE_XFERTYPE; }

constexpr uint8_t UC_SELF_POWERED = 0x40;
constexpr uint8_t UDCLASS_HUB = 9, UICLASS_HUB = 9;
constexpr uint16_t UD_USB_2_0 = 0x0200;

enum : uint8_t { USB_SPEED_LOW = 1, USB_SPEED_FULL = 2, USB_SPEED_HIGH = 3 };

struct usb_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bDescriptorSubtype;
};
static_assert(sizeof(struct usb_descriptor) == 3);

struct usb_device_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bcdUSB[2];
	uint8_t bDeviceClass;
	uint8_t bDeviceSubClass;
	uint8_t bDeviceProtocol;
	uint8_t bMaxPacketSize;
	uint8_t idVendor[2];
	uint8_t idProduct[2];
	uint8_t bcdDevice[2];
	uint8_t iManufacturer;
	uint8_t iProduct;
	uint8_t iSerialNumber;
	uint8_t bNumConfigurations;
};
static_assert(sizeof(struct usb_device_descriptor) == 18);
constexpr int USB_DEVICE_DESCRIPTOR_SIZE = 18;

struct usb_device_qualifier {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bcdUSB[2];
	uint8_t bDeviceClass;
	uint8_t bDeviceSubClass;
	uint8_t bDeviceProtocol;
	uint8_t bMaxPacketSize0;
	uint8_t bNumConfigurations;
	uint8_t bReserved;
};
static_assert(sizeof(struct usb_device_qualifier) == 10);

struct usb_config_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t wTotalLength[2];
	uint8_t bNumInterface;
	uint8_t bConfigurationValue;
	uint8_t iConfiguration;
	uint8_t bmAttributes;
	uint8_t bMaxPower;
};
static_assert(sizeof(struct usb_config_descriptor) == 9);
constexpr int USB_CONFIG_DESCRIPTOR_SIZE = 9;

struct usb_interface_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bInterfaceNumber;
	uint8_t bAlternateSetting;
	uint8_t bNumEndpoints;
	uint8_t bInterfaceClass;
	uint8_t bInterfaceSubClass;
	uint8_t bInterfaceProtocol;
	uint8_t iInterface;
};
static_assert(sizeof(struct usb_interface_descriptor) == 9);

struct usb_endpoint_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bEndpointAddress;
	uint8_t bmAttributes;
	uint8_t wMaxPacketSize[2];
	uint8_t bInterval;
};
static_assert(sizeof(struct usb_endpoint_descriptor) == 7);

struct usb_string_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bString[126][2];
};
static_assert(sizeof(struct usb_string_descriptor) == 254);

// The hub descriptor as kept: a 40-byte copy.
struct usb_hub_descriptor {
	uint8_t bDescLength;
	uint8_t bDescriptorType;
	uint8_t bNbrPorts;
	uint8_t wHubCharacteristics[2];
	uint8_t bPwrOn2PwrGood;
	uint8_t bHubContrCurrent;
	uint8_t DeviceRemovable[33];
};
static_assert(sizeof(struct usb_hub_descriptor) == 40);
constexpr int USB_HUB_DESCRIPTOR_SIZE = 9;
constexpr uint16_t UHD_PWR_INDIVIDUAL = 0x0001, UHD_PWR_NO_SWITCH = 0x0002;
constexpr uint16_t UHD_PORT_IND = 0x0080;

struct usb_status_word {
	uint8_t wStatus[2];
};

struct usb_hub_status {
	uint8_t wHubStatus[2];
	uint8_t wHubChange[2];
};
static_assert(sizeof(struct usb_hub_status) == 4);
constexpr uint16_t UHS_LOCAL_POWER = 0x0001, UHS_OVER_CURRENT = 0x0002;

struct usb_port_status {
	uint8_t wPortStatus[2];
	uint8_t wPortChange[2];
};
static_assert(sizeof(struct usb_port_status) == 4);

enum : uint16_t {
	UPS_CURRENT_CONNECT_STATUS = 0x0001, UPS_PORT_ENABLED = 0x0002, UPS_SUSPEND = 0x0004,
	UPS_OVERCURRENT_INDICATOR = 0x0008, UPS_RESET = 0x0010, UPS_PORT_POWER = 0x0100,
	UPS_LOW_SPEED = 0x0200, UPS_HIGH_SPEED = 0x0400,
	UPS_C_CONNECT_STATUS = 0x0001, UPS_C_PORT_ENABLED = 0x0002, UPS_C_SUSPEND = 0x0004,
	UPS_C_OVERCURRENT_INDICATOR = 0x0008, UPS_C_PORT_RESET = 0x0010,
};

#endif
