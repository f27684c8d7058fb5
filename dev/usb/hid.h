#ifndef _DEV_USB_HID_H_
#define _DEV_USB_HID_H_

// The HID report-descriptor parser: items of a descriptor one field at a
// time, with the report sizes, usage locations and field values drivers
// ask for.

#include "sys/types.h"

enum hid_kind : int {
	HID_KIND_INPUT = 0,
	HID_KIND_OUTPUT = 1,
	HID_KIND_FEATURE = 2,
	HID_KIND_COLLECTION = 3,
	HID_KIND_END_COLLECTION = 4,
	HID_KIND_NONE = 5,
};

enum : uint32_t { HIO_CONST_BIT = 0x1, HIO_VARIABLE_BIT = 0x2 };

constexpr int HID_MAX_USAGES = 256;
// A report moves in one control transfer at most: 65535 bytes.
constexpr uint32_t HID_MAX_REPORT_BITS = 65535u * 8;

struct hid_field_location {
	uint32_t size;
	uint32_t count;
	uint32_t pos;
};

struct hid_item_rec {
	uint32_t usage_page;
	uint32_t logical_minimum;
	uint32_t logical_maximum;
	uint32_t physical_minimum;
	uint32_t physical_maximum;
	uint32_t unit_exponent;
	uint32_t unit;
	uint32_t report_id;
	uint32_t usage;
	uint32_t usage_minimum;
	uint32_t usage_maximum;
	uint32_t designator_index;
	uint32_t designator_minimum;
	uint32_t designator_maximum;
	uint32_t string_index;
	uint32_t string_minimum;
	uint32_t string_maximum;
	uint32_t set_delimiter;
	uint32_t collection;
	int32_t	collection_level;
	enum hid_kind kind;
	uint32_t flags;
	struct hid_field_location location;
	struct hid_item_rec *next;
};

struct hid_parser_state;

struct hid_parser_state *hid_start_parse(const void *, int, enum hid_kind);
void	hid_end_parse(struct hid_parser_state *);
int	hid_get_item(struct hid_parser_state *, struct hid_item_rec *);
int	hid_report_size(const void *, int, enum hid_kind, uint8_t);
int	hid_locate(const void *, int, uint32_t, uint8_t, enum hid_kind,
    struct hid_field_location *, uint32_t *);
uint32_t hid_get_udata(const uint8_t *, const struct hid_field_location *);
int32_t	hid_get_data(const uint8_t *, const struct hid_field_location *);
int	hid_is_collection(const void *, int, uint8_t, uint32_t);

#endif
