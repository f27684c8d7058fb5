#ifndef _DEV_IC_AC97VAR_H_
#define _DEV_IC_AC97VAR_H_

// The AC'97 codec layer: what a controller driver hands it (the host
// interface) and what it hands back (the codec interface).

#include "sys/types.h"
#include "sys/audioio.h"
#include "sys/mutex.h"
#include "sys/device.h"

struct ac97_codec_if;
struct sysctllog;

// Host flags.
enum : int {
	AC97_HOST_DONT_READ = 0x1,	// reads served from the shadow
	AC97_HOST_SWAPPED_MIX = 0x2,	// left and right mixer channels swapped
	AC97_HOST_INVERTED_EAMP = 0x10,	// external-amplifier power bit inverted
};

// Filled by the controller driver; reset, flags and spdif_event may be
// null.
struct ac97_host_if {
	void	*arg;
	int	(*attach)(void *, struct ac97_codec_if *);
	int	(*read)(void *, uint8_t, uint16_t *);
	int	(*write)(void *, uint8_t, uint16_t);
	int	(*reset)(void *);
	int	(*flags)(void *);
	void	(*spdif_event)(void *, bool);
};

struct ac97_codec_if_vtbl {
	int	(*mixer_get_port)(struct ac97_codec_if *, mixer_ctrl_t *);
	int	(*mixer_set_port)(struct ac97_codec_if *, mixer_ctrl_t *);
	int	(*query_devinfo)(struct ac97_codec_if *, mixer_devinfo_t *);
	int	(*get_portnum_by_name)(struct ac97_codec_if *, const char *, const char *,
		    const char *);
	void	(*restore_shadow)(struct ac97_codec_if *);
	uint16_t (*get_extcaps)(struct ac97_codec_if *);
	int	(*set_rate)(struct ac97_codec_if *, int, u_int *);
	void	(*set_clock)(struct ac97_codec_if *, unsigned int);
	void	(*detach)(struct ac97_codec_if *);
	void	(*lock)(struct ac97_codec_if *);
	void	(*unlock)(struct ac97_codec_if *);
};

struct ac97_codec_if {
	const struct ac97_codec_if_vtbl *vtbl;
};

// Codec types.
enum : int { AC97_CODEC_TYPE_AUDIO = 1, AC97_CODEC_TYPE_MODEM = 2 };

// A mixer port's enumeration member and value description.
struct ac97_enum_member {
	const char *label;
	int ord;
};
struct ac97_value_desc {
	const char *units;
	int num_channels;
};

// One mixer port.
struct ac97_source_info {
	const char *class_name;
	const char *device;
	const char *qualifier;
	int	type;
	const void *info;		// members or value description
	size_t	info_size;		// members (enumerations)
	uint8_t	reg;
	int32_t	default_value;		// -1: none
	uint16_t bits:3, ofs:4, mute:1, polarity:1, checkbits:1;
	int	req_feature;
	int	prev, next, mixer_class;
};

// Required features.
enum : int {
	AC97_CHECK_NONE = 0, AC97_CHECK_SURROUND, AC97_CHECK_CENTER, AC97_CHECK_LFE,
	AC97_CHECK_HEADPHONES, AC97_CHECK_TONE, AC97_CHECK_MIC, AC97_CHECK_LOUDNESS,
	AC97_CHECK_3D, AC97_CHECK_LINE1, AC97_CHECK_LINE2, AC97_CHECK_HANDSET,
	AC97_CHECK_SPDIF,
};

inline constexpr int AC97_AUDIO_MAX_SOURCES = 66, AC97_MODEM_MAX_SOURCES = 12;
inline constexpr int AC97_NREGS = 128;

struct ac97_softc {
	struct ac97_codec_if codec_if;	// first: the interface is the record
	struct ac97_host_if *host_if;
	kmutex_t *lock;			// the host's: record and codec registers
	struct ac97_source_info audio_source_info[AC97_AUDIO_MAX_SOURCES];
	struct ac97_source_info modem_source_info[AC97_MODEM_MAX_SOURCES];
	struct ac97_source_info *source_info;
	int	num_source_info;
	int	host_flags;
	unsigned int ac97_clock;
	uint16_t power_all;		// power-ready mask
	uint16_t power_reg;		// saved power-register value
	uint16_t caps;
	uint16_t ext_id;
	uint16_t ext_mid;
	uint16_t shadow_reg[AC97_NREGS];
	int	type;
	device_t dev;
	struct sysctllog *log;
	int	offhook_line1_mib, offhook_line2_mib;
	int	offhook_line1, offhook_line2;
	int	lock_counter;		// below 0: S/PDIF mode changes allowed
};

int	ac97_attach(struct ac97_host_if *, device_t, kmutex_t *);
int	ac97_attach_type(struct ac97_host_if *, device_t, int, kmutex_t *);



#endif
