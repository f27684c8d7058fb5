// The MINI2440's UDA1341 below the I2S controller: the codec's L3 bus
// bit-banged on port B and the audio layer's hardware interface, which
// hands clocking and samples to the controller and settings to the codec.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/fcntl.h"
#include "sys/mutex.h"
#include "sys/audioio.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "dev/ic/uda1341var.h"
#include "arch/arm/s3c2xx0/s3c2440_i2s.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/brimos/mini2440/udassiovar.h"

namespace {

// Bridges the machine-independent audio layer and two pieces of hardware: the I2S controller,
// which carries samples and clocks, and the UDA1341 codec, which takes its settings as bytes over
// three port B pins. Attach idles those pins, links the codec state back to the glue and hands
// that codec state to the audio layer as its handle, so the routines here first climb from it to
// the glue. A stream then runs from open through the parameter set-up and buffer allocation to the
// start routines, which pass the buffers kept in the glue to the controller. The open flag and the
// two buffer pointers are the state these steps share.
enum : bus_size_t { GPIO_PBCON = 0x10, GPIO_PBDAT = 0x14 };
constexpr uint32_t L3MODE = 0x04, L3DATA = 0x08, L3CLOCK = 0x10;
// Port B's control register has two bits per pin, so pins 2-4 take bits 4-9 (0x3F0), and 01 in
// each pair, an output, makes 0x10 + 0x40 + 0x100 = 0x150.
constexpr uint32_t PBCON_L3_MASK = 0x3F0, PBCON_L3_OUT = 0x150;	// pins 2-4 out

const int uda_ssio_rates[] = {8000, 11025, 22050, 32000, 44100, 48000};

// The audio layer's handle is the codec state, so that the codec's own
// mixer and encoding routines serve it directly; the glue is its parent.
struct uda_ssio_softc *
glue_of(void *handle)
{
	return (struct uda_ssio_softc *)((struct uda1341_softc *)handle)->parent;
}

uint32_t
pb_read(void)
{
	return bus_space_read_4(s3c2xx0_softc->sc_iot, s3c2xx0_softc->sc_gpio_ioh, GPIO_PBDAT);
}

// Writes the whole data register, so callers start from pb_read's value to keep the port's other
// pins as they were.
void
pb_write(uint32_t v)
{
	bus_space_write_4(s3c2xx0_softc->sc_iot, s3c2xx0_softc->sc_gpio_ioh, GPIO_PBDAT, v);
}

// One opener at a time. The flag is set after the codec has accepted the open, so a refused open
// leaves the device free for another try.
int
uda_ssio_open(void *handle, int flags)
{
	struct uda_ssio_softc *sc = glue_of(handle);
	if (sc->sc_open)
		return EBUSY;
	if ((flags & (FREAD | FWRITE)) == 0)
		return EINVAL;
	int error = uda1341_open(&sc->sc_uda1341, flags);
	if (error != 0)
		return error;
	sc->sc_open = true;
	return 0;
}

void
uda_ssio_close(void *handle)
{
	struct uda_ssio_softc *sc = glue_of(handle);
	uda1341_close(&sc->sc_uda1341);
	sc->sc_open = false;
}

bool
rate_supported(u_int rate)
{
	for (int r : uda_ssio_rates)
		if ((u_int)r == rate)
			return true;
	return false;
}

// Settles one stream's format, then sets the controller, the codec and the controller's commit in
// that order. An unsupported rate, format or master clock returns EINVAL before the codec's
// parameters or the commit are reached.
int
uda_ssio_set_params(void *handle, int setmode, int usemode, audio_params_t *play,
    audio_params_t *rec, stream_filter_list_t *pfil, stream_filter_list_t *rfil)
{
	struct uda_ssio_softc *sc = glue_of(handle);
	// A zero setmode falls back on usemode. With the play bit present, the play parameters and
	// filters are the ones used below.
	const int mode = setmode != 0 ? setmode : usemode;
	audio_params_t *p;
	stream_filter_list_t *fil;
	int aumode;
	if (mode & AUMODE_PLAY) {
		p = play;
		fil = pfil;
		aumode = AUMODE_PLAY;
	} else if (mode == AUMODE_RECORD) {
		p = rec;
		fil = rfil;
		aumode = AUMODE_RECORD;
	} else {
		return EINVAL;
	}
	if (!rate_supported(p->sample_rate))
		return EINVAL;
	// The result is an index into uda1341_formats. The sample width below comes from that entry
	// rather than from p, since a converter may stand between the caller's format and the
	// hardware's.
	const int index = auconv_set_converter(uda1341_formats, UDA1341_NFORMATS, aumode, p,
	    true, fil);
	if (index < 0) {
		printf("Could not find valid format\n");
		return EINVAL;
	}
	s3c2440_i2s_set_direction(sc->sc_i2s_handle,
	    mode == AUMODE_PLAY ? S3C2440_I2S_OUT : S3C2440_I2S_IN);
	s3c2440_i2s_set_sample_rate(sc->sc_i2s_handle, (int)p->sample_rate);
	s3c2440_i2s_set_sample_width(sc->sc_i2s_handle, (int)uda1341_formats[index].precision);
	// Asked after rate and width are set. The codec has to run from the clock the controller
	// supplies, so its setting follows the answer, and it must be in place before
	// uda1341_set_params; a value other than 256 or 384 has no setting here.
	switch (s3c2440_i2s_get_master_clock(sc->sc_i2s_handle)) {
	case 256:
		sc->sc_uda1341.sc_system_clock = UDA1341_CLOCK_256;
		break;
	case 384:
		sc->sc_uda1341.sc_system_clock = UDA1341_CLOCK_384;
		break;
	default:
		return EINVAL;
	}
	uda1341_set_params(&sc->sc_uda1341, setmode, usemode, play, rec, pfil, rfil);
	if (s3c2440_i2s_commit(sc->sc_i2s_handle) != 0) {
		printf("Failed to setup I2S controller\n");
		return EINVAL;
	}
	return 0;
}

int
uda_ssio_round_blocksize(void *, int bs, int, const audio_params_t *)
{
	// Rounds up to a multiple of 4 bytes: 1021 becomes 1024, and 1024 stays.
	return (bs + 3) & ~3;
}

int
uda_ssio_start_output(void *handle, void *block, int bsize, void (*intr)(void *),
    void *intrarg)
{
	struct uda_ssio_softc *sc = glue_of(handle);
	// The block goes to the controller along with the buffer that uda_ssio_allocm stored, so the
	// play buffer has to be allocated before output starts.
	return s3c2440_i2s_output(sc->sc_play_buf, block, bsize, intr, intrarg);
}

int
uda_ssio_start_input(void *handle, void *block, int bsize, void (*intr)(void *),
    void *intrarg)
{
	struct uda_ssio_softc *sc = glue_of(handle);
	return s3c2440_i2s_input(sc->sc_rec_buf, block, bsize, intr, intrarg);
}

int
uda_ssio_halt_output(void *handle)
{
	struct uda_ssio_softc *sc = glue_of(handle);
	return s3c2440_i2s_halt_output(sc->sc_play_buf);
}

int
uda_ssio_halt_input(void *)
{
	return 0;
}

int
uda_ssio_getdev(void *, struct audio_device *ret)
{
	// The name fills its field: it carries no terminator.
	memcpy(ret->name, "MINI2240-UDA1341", sizeof(ret->name));
	strlcpy(ret->version, "0.1", sizeof(ret->version));
	strlcpy(ret->config, "uda_ssio", sizeof(ret->config));
	return 0;
}

// Each direction has one slot, and a second request for a filled slot gets null. The caller
// receives the buffer's address, while the descriptor stays in the slot for the start, halt and
// free routines.
void *
uda_ssio_allocm(void *handle, int direction, size_t size)
{
	struct uda_ssio_softc *sc = glue_of(handle);
	struct s3c2440_i2s_buf **slot;
	if (direction == AUMODE_PLAY)
		slot = &sc->sc_play_buf;
	else if (direction == AUMODE_RECORD)
		slot = &sc->sc_rec_buf;
	else
		return nullptr;
	if (*slot != nullptr)
		return nullptr;
	if (s3c2440_i2s_alloc(sc->sc_i2s_handle, direction, size, 0, slot) != 0) {
		*slot = nullptr;
		return nullptr;
	}
	return (*slot)->i2b_addr;
}

// Finds the descriptor by comparing addresses and empties its slot, which lets that direction be
// allocated again. A pointer matching neither slot is ignored.
void
uda_ssio_freem(void *handle, void *ptr, size_t)
{
	struct uda_ssio_softc *sc = glue_of(handle);
	struct s3c2440_i2s_buf **slots[] = {&sc->sc_play_buf, &sc->sc_rec_buf};
	for (struct s3c2440_i2s_buf **slot : slots) {
		if (*slot != nullptr && (*slot)->i2b_addr == ptr) {
			s3c2440_i2s_free(*slot);
			*slot = nullptr;
			return;
		}
	}
}

size_t
uda_ssio_round_buffersize(void *, int, size_t bufsize)
{
	return bufsize;
}

int
uda_ssio_getprops(void *)
{
	return AUDIO_PROP_PLAYBACK | AUDIO_PROP_CAPTURE;
}

// Hands out the same interrupt lock that attach gave the I2S controller, so both layers serialize
// on one mutex.
void
uda_ssio_get_locks(void *handle, kmutex_t **intr, kmutex_t **thread)
{
	struct uda_ssio_softc *sc = glue_of(handle);
	*intr = &sc->sc_intr_lock;
	*thread = &sc->sc_lock;
}

int
uda_ssio_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
uda_ssio_attach(device_t, device_t self, void *aux)
{
	struct uda_ssio_softc *sc = (struct uda_ssio_softc *)device_private(self);
	struct s3c2xx0_softc *ssc = s3c2xx0_softc;
	sc->sc_dev = self;
	sc->sc_play_buf = nullptr;
	sc->sc_rec_buf = nullptr;
	sc->sc_open = false;
	// The parent passes the I2S controller's handle as aux.
	sc->sc_i2s_handle = aux;
	mutex_init(&sc->sc_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&sc->sc_intr_lock, MUTEX_DEFAULT, IPL_SCHED);
	// The controller gets the lock once it is initialized and before the audio layer can start a
	// transfer.
	s3c2440_i2s_set_intr_lock(aux, &sc->sc_intr_lock);

	// Read, change and write back, so that pins outside 2-4 keep their function.
	uint32_t con = bus_space_read_4(ssc->sc_iot, ssc->sc_gpio_ioh, GPIO_PBCON);
	bus_space_write_4(ssc->sc_iot, ssc->sc_gpio_ioh, GPIO_PBCON,
	    (con & ~PBCON_L3_MASK) | PBCON_L3_OUT);
	// The bus's idle level: clock and mode high, data low, as uda_ssio_l3_write leaves it after a
	// byte.
	pb_write((pb_read() | L3CLOCK | L3MODE) & ~L3DATA);
	aprint_normal("\n");

	uda1341_attach(&sc->sc_uda1341);
	sc->sc_uda1341.sc_l3_write = uda_ssio_l3_write;
	// glue_of follows this pointer, so it must be set before audio_attach_mi makes the handle
	// available.
	sc->sc_uda1341.parent = sc;
	sc->sc_uda1341.sc_bus_format = 4;
	s3c2440_i2s_set_bus_format(aux, S3C2440_I2S_BUS_MSB);
	audio_attach_mi(&uda1341_hw_if, &sc->sc_uda1341, self);
}

} // namespace

// Sends one byte, lowest bit first, with the mode pin low for an address and high for data. Value
// 0x05 puts 1, 0, 1 and then five zeros on the data pin. The other port B bits come from a single
// read at the start and are repeated in every write.
void
uda_ssio_l3_write(void *, int mode, uint8_t value)
{
	uint32_t v = (pb_read() | L3CLOCK) & ~(L3DATA | L3MODE);
	if (mode != UDA1341_L3_ADDR)
		v |= L3MODE;
	pb_write(v);
	delay(1);
	for (int bit = 0; bit < 8; bit++) {
		// The data pin changes while the clock is low and holds through the rising edge; the
		// delays keep each level for at least a microsecond.
		v &= ~(L3CLOCK | L3DATA);
		if (value & (1u << bit))
			v |= L3DATA;
		pb_write(v);
		delay(1);
		pb_write(v | L3CLOCK);
		delay(1);
		v |= L3CLOCK;
	}
	pb_write((v | L3CLOCK | L3MODE) & ~L3DATA);
}


// Filled by position, so entries must stay in the order of struct audio_hw_if; a null marks an
// operation not provided. The codec's own routines can stand here directly because the handle is
// the codec state.
const struct audio_hw_if uda1341_hw_if = {
	uda_ssio_open,
	uda_ssio_close,
	nullptr,
	uda1341_query_encodings,
	uda_ssio_set_params,
	uda_ssio_round_blocksize,
	nullptr,
	nullptr,
	nullptr,
	uda_ssio_start_output,
	uda_ssio_start_input,
	uda_ssio_halt_output,
	uda_ssio_halt_input,
	nullptr,
	uda_ssio_getdev,
	nullptr,
	uda1341_set_port,
	uda1341_get_port,
	uda1341_query_devinfo,
	uda_ssio_allocm,
	uda_ssio_freem,
	uda_ssio_round_buffersize,
	nullptr,
	uda_ssio_getprops,
	nullptr,
	nullptr,
	nullptr,
	uda_ssio_get_locks,
};

struct cfattach udassio_ca = {
	"udassio", {nullptr, nullptr}, sizeof(struct uda_ssio_softc), DEV_PRIV_SEPARATE,
	uda_ssio_match, uda_ssio_attach, nullptr, nullptr, nullptr, nullptr,
};
