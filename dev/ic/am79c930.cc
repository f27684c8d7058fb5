// The Am79C930's local memory through either access path. Multi-byte
// values in card memory are little-endian. The I/O path's address latch
// is shared state: callers hold splnet.

#include "dev/ic/am79c930var.h"

namespace {

void
io_setaddr(struct am79c930_softc *sc, uint32_t off)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, AM79C930_LMA_HI, (uint8_t)((off >> 8) & 0x7F));
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, AM79C930_LMA_LO, (uint8_t)off);
}

void
io_put(struct am79c930_softc *sc, uint32_t off, uint32_t val, int n)
{
	io_setaddr(sc, off);
	for (int i = 0; i < n; i++)
		bus_space_write_1(sc->sc_iot, sc->sc_ioh, AM79C930_IODPA, (uint8_t)(val >> (8 * i)));
}

uint32_t
io_get(struct am79c930_softc *sc, uint32_t off, int n)
{
	io_setaddr(sc, off);
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v |= (uint32_t)bus_space_read_1(sc->sc_iot, sc->sc_ioh, AM79C930_IODPA) << (8 * i);
	return v;
}

void io_write_1(struct am79c930_softc *sc, uint32_t off, uint8_t v) { io_put(sc, off, v, 1); }
void io_write_2(struct am79c930_softc *sc, uint32_t off, uint16_t v) { io_put(sc, off, v, 2); }
void io_write_4(struct am79c930_softc *sc, uint32_t off, uint32_t v) { io_put(sc, off, v, 4); }
uint8_t io_read_1(struct am79c930_softc *sc, uint32_t off) { return (uint8_t)io_get(sc, off, 1); }
uint16_t io_read_2(struct am79c930_softc *sc, uint32_t off) { return (uint16_t)io_get(sc, off, 2); }
uint32_t io_read_4(struct am79c930_softc *sc, uint32_t off) { return io_get(sc, off, 4); }

void
io_write_bytes(struct am79c930_softc *sc, uint32_t off, const uint8_t *p, size_t n)
{
	io_setaddr(sc, off);
	for (size_t i = 0; i < n; i++)
		bus_space_write_1(sc->sc_iot, sc->sc_ioh, AM79C930_IODPA, p[i]);
}

void
io_read_bytes(struct am79c930_softc *sc, uint32_t off, uint8_t *p, size_t n)
{
	io_setaddr(sc, off);
	for (size_t i = 0; i < n; i++)
		p[i] = bus_space_read_1(sc->sc_iot, sc->sc_ioh, AM79C930_IODPA);
}

bus_size_t
mem_at(const struct am79c930_softc *sc, uint32_t off)
{
	return sc->sc_memoff + off;
}

void
mem_write_1(struct am79c930_softc *sc, uint32_t off, uint8_t v)
{
	bus_space_write_1(sc->sc_memt, sc->sc_memh, mem_at(sc, off), v);
}

// A value at an address its width does not divide goes byte by byte.
void
mem_put(struct am79c930_softc *sc, uint32_t off, uint32_t v, int n)
{
	for (int i = 0; i < n; i++)
		mem_write_1(sc, off + (uint32_t)i, (uint8_t)(v >> (8 * i)));
}

void
mem_write_2(struct am79c930_softc *sc, uint32_t off, uint16_t v)
{
	if (off % 2 == 0)
		bus_space_write_2(sc->sc_memt, sc->sc_memh, mem_at(sc, off), v);
	else
		mem_put(sc, off, v, 2);
}

void
mem_write_4(struct am79c930_softc *sc, uint32_t off, uint32_t v)
{
	if (off % 4 == 0)
		bus_space_write_4(sc->sc_memt, sc->sc_memh, mem_at(sc, off), v);
	else
		mem_put(sc, off, v, 4);
}

uint8_t
mem_read_1(struct am79c930_softc *sc, uint32_t off)
{
	return bus_space_read_1(sc->sc_memt, sc->sc_memh, mem_at(sc, off));
}

uint32_t
mem_get(struct am79c930_softc *sc, uint32_t off, int n)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v |= (uint32_t)mem_read_1(sc, off + (uint32_t)i) << (8 * i);
	return v;
}

uint16_t
mem_read_2(struct am79c930_softc *sc, uint32_t off)
{
	if (off % 2 == 0)
		return bus_space_read_2(sc->sc_memt, sc->sc_memh, mem_at(sc, off));
	return (uint16_t)mem_get(sc, off, 2);
}

uint32_t
mem_read_4(struct am79c930_softc *sc, uint32_t off)
{
	if (off % 4 == 0)
		return bus_space_read_4(sc->sc_memt, sc->sc_memh, mem_at(sc, off));
	return mem_get(sc, off, 4);
}

void
mem_write_bytes(struct am79c930_softc *sc, uint32_t off, const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		mem_write_1(sc, off + (uint32_t)i, p[i]);
}

void
mem_read_bytes(struct am79c930_softc *sc, uint32_t off, uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		p[i] = mem_read_1(sc, off + (uint32_t)i);
}

} // namespace

const struct am79c930_ops am79c930_iospace_ops = {
	io_write_1, io_write_2, io_write_4, io_write_bytes,
	io_read_1, io_read_2, io_read_4, io_read_bytes,
};

const struct am79c930_ops am79c930_memspace_ops = {
	mem_write_1, mem_write_2, mem_write_4, mem_write_bytes,
	mem_read_1, mem_read_2, mem_read_4, mem_read_bytes,
};

void
am79c930_chip_init(struct am79c930_softc *sc, int mem_mode)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, AM79C930_BSS, 0);
	sc->sc_ops = mem_mode == AM79C930_MEM_MODE ? &am79c930_memspace_ops : &am79c930_iospace_ops;
}

uint8_t
am79c930_gcr_read(struct am79c930_softc *sc)
{
	return bus_space_read_1(sc->sc_iot, sc->sc_ioh, AM79C930_GCR);
}

void
am79c930_gcr_setbits(struct am79c930_softc *sc, uint8_t bits)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, AM79C930_GCR, (uint8_t)(am79c930_gcr_read(sc) | bits));
}

void
am79c930_gcr_clearbits(struct am79c930_softc *sc, uint8_t bits)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, AM79C930_GCR,
	    (uint8_t)(am79c930_gcr_read(sc) & ~bits));
}
