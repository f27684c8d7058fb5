// Kernel-side handles on the USB device models of
// tests/support/host/tsup_usbdev.cc (linked as a host source).
#ifndef _TESTS_SUPPORT_TSUP_USBDEV_H_
#define _TESTS_SUPPORT_TSUP_USBDEV_H_

#include "sys/types.h"
#include "sys/hw.h"

enum : int { TSUP_NAK = 1, TSUP_STALL = 2, TSUP_XACTERR = 3, TSUP_BABBLE = 4 };

// A fresh device on a port of unit 0; speed 0 full, 1 low, 2 high.
inline void
tsup_usbdev_plug(int port, int speed)
{
	(void)hw_test_hook("usbdev.plug", port | speed << 8);
}

inline void
tsup_usbdev_unplug(int port)
{
	(void)hw_test_hook("usbdev.unplug", port);
}

// Gives the device an address without enumerating it.
inline void
tsup_usbdev_set_address(int addr)
{
	(void)hw_test_hook("usbdev.addr", addr);
}

// An IN transfer the device has ready: len bytes, byte i = (i + seed) & 0xff.
inline void
tsup_usbdev_in(int ep, uint32_t len, uint32_t seed)
{
	(void)hw_test_hook("usbdev.in", (int64_t)ep | (int64_t)len << 8 | (int64_t)seed << 32);
}

// An IN transfer the device has ready with exactly these bytes.
inline void
tsup_usbdev_in_bytes(int ep, const uint8_t *data, uint32_t len)
{
	for (uint32_t i = 0; i < len; i++)
		(void)hw_test_hook("usbdev.in_byte", ep | data[i] << 8 | (i == 0 ? 1 << 16 : 0));
}

// Control reads answered whole, even past the wLength asked.
inline void
tsup_usbdev_overrun(bool on)
{
	(void)hw_test_hook("usbdev.overrun", on ? 1 : 0);
}

// These bytes put into the device's configuration at offset at.
inline void
tsup_usbdev_config_insert(uint32_t at, const uint8_t *data, uint32_t len)
{
	for (uint32_t i = 0; i < len; i++)
		(void)hw_test_hook("usbdev.config_insert", (int64_t)(at + i) << 8 | data[i]);
}

// Byte at of the device's configuration set to v.
inline void
tsup_usbdev_config_set(uint32_t at, uint8_t v)
{
	(void)hw_test_hook("usbdev.config_set", (int64_t)at << 8 | v);
}

// The device's configuration keeps only its two bulk endpoints.
inline void
tsup_usbdev_bulk_only(void)
{
	(void)hw_test_hook("usbdev.bulk_only", 0);
}

inline void
tsup_usbdev_inject(int ep, int hs, int times)
{
	(void)hw_test_hook("usbdev.inject", ep | hs << 8 | times << 16);
}

// Endpoint ep (IN) hands out packet n of len bytes in its n-th
// transaction: n as 4 bytes little-endian, then bytes (n * 7 + offset).
inline void
tsup_usbdev_stream(int ep, uint32_t len)
{
	(void)hw_test_hook("usbdev.stream", ep | (int64_t)len << 8);
}

inline void
tsup_usbdev_stall_after(int ep, int packets)
{
	(void)hw_test_hook("usbdev.stall_after", ep | packets << 8);
}

inline int64_t
tsup_usbdev_out_len(int ep)
{
	return hw_test_hook("usbdev.out", ep);
}

inline int64_t
tsup_usbdev_out_byte(int ep, uint32_t i)
{
	return hw_test_hook("usbdev.out", ep | (int64_t)(i + 1) << 8);
}

inline int64_t
tsup_usbdev_packets(int ep)
{
	return hw_test_hook("usbdev.packets", ep);
}

// Byte k of the i-th SETUP packet (k >= 8: its data stage's byte k - 8),
// or -1.
inline int64_t
tsup_usbdev_request(int i, int k)
{
	return hw_test_hook("usbdev.request", (int64_t)i << 16 | k);
}

// Requests of this type, number and value (negative: any) get the bytes
// given, ahead of what the device answered before.
inline void
tsup_usbdev_answer(uint8_t type, uint8_t req, int value, const uint8_t *data, int len)
{
	(void)hw_test_hook("usbdev.answer", type | req << 8 |
	    (value < 0 ? (int64_t)1 << 32 : (int64_t)(value & 0xffff) << 16));
	for (int i = 0; i < len; i++)
		(void)hw_test_hook("usbdev.answer_byte", data[i]);
}

// The last answer given is used this many more times only.
inline void
tsup_usbdev_answer_times(int times)
{
	(void)hw_test_hook("usbdev.answer_times", times);
}

// The last answer given fails its data stage with this handshake (2
// STALL, 3 transaction error, 4 babble).
inline void
tsup_usbdev_answer_hs(int hs)
{
	(void)hw_test_hook("usbdev.answer_hs", hs);
}

inline int64_t
tsup_usbdev_requests(void)
{
	return hw_test_hook("usbdev.requests", 0);
}

// Requests of this type and number are accepted.
inline void
tsup_usbdev_accept(uint8_t type, uint8_t req)
{
	(void)hw_test_hook("usbdev.accept", type | req << 8);
}

#endif
