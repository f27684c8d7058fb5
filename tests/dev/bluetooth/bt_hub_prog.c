// The device hub from a program, the /sbin/init of its root: com1 with
// the "btuart" discipline (or "bcsp"; with BT_SBT no line, the unit the
// SD card's sbt0), the unit switched on (its hub attaches), then peer
// dictionaries written by python's plistlib through the hub's node.
#include "bt_line.h"
#include "bt_hub_plists.h"

CALL(u_read, 3)

enum {
	AF_BT = 31, BTPROTO_HCI = 1, BTREQ_SET_FLAGS = 0xC0386208u,
	BTHUB_IOC_ATTACH = 0x8008620Eu, BTHUB_IOC_DETACH = 0x8008620Fu,
};

struct btreq { char name[16]; uint8_t rest[40]; };
struct xml_ref { uint32_t text, length; };

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static int
hub(int fd, uint32_t cmd, const char *plist)
{
	struct xml_ref ref = {U(plist), 0};
	while (plist[ref.length] != 0)
		ref.length++;
	return sk_ioctl(fd, cmd, &ref);
}

int
main(void)
{
#if defined(BT_SBT)
	static const char unit[] = "sbt0";
	bt_console_open();
#elif defined(BT_BCSP)
	static const char unit[] = "bcsp0";
	(void)bt_line_open("bcsp");
#else
	static const char unit[] = "btuart0";
	(void)bt_line_open("btuart");
#endif
	int s = sk_socket(AF_BT, SOCK_RAW, BTPROTO_HCI);
	linen("hub socket", s);
	struct btreq br;
	memset(&br, 0, sizeof(br));
	memcpy(br.name, unit, sizeof(unit));
	br.rest[6] = 1;		// the flags word: up
	linen("hub unit up", sk_ioctl(s, BTREQ_SET_FLAGS, &br));
	linen("hub mknod", u_mknod(U("/dev/bthub"), BT_S_IFCHR | 0600, 175u << 8, 0, 0, 0));
	int fd = sk_open("/dev/bthub", O_RDWR, 0);
	linen("hub open", fd);
	linen("hub no such hub", hub(fd, BTHUB_IOC_ATTACH, HUB_NO_HUB));
	linen("hub zero remote", hub(fd, BTHUB_IOC_ATTACH, HUB_ZERO_REMOTE));
	linen("hub no driver", hub(fd, BTHUB_IOC_ATTACH, HUB_MYSTERY));
	linen("hub detach nothing", hub(fd, BTHUB_IOC_DETACH, HUB_MYSTERY));
	linen("hub other request", sk_ioctl(fd, 0x80086210u, &br));
	char b[4];
	linen("hub read", u_read((uint32_t)fd, U(b), sizeof(b), 0, 0, 0));
	out_str("hub: done");
	out_nl();
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
