#!/usr/bin/python3
"""A KD7263 module played by pymodbus: an independent Modbus server beside our
own simulator, for tests and benchmarks.

It holds the module's registers with the simulator's default values (see
VALUES) and serves them over any of:
  --serial PATH       Modbus RTU on a serial device (e.g. one end of a socat pty pair)
  --rtu-tcp HOST:PORT RTU frames over TCP, as a serial server in transparent mode
  --tcp HOST:PORT     Modbus TCP, as a gateway
Port 0 takes a free port. Once each is ready it prints one line, flushed:
  READY serial PATH | READY rtu+tcp HOST:PORT | READY tcp HOST:PORT
--repeat-ms D sends every reply a second time D ms after the first (0..100),
as a gateway or adapter that repeats its replies does. Each reply, and each
copy once it has gone, is said on a line of its own:
  REPLY hex | COPY hex

Registers the module lacks are refused with exception 2, as the module
refuses them; written values are kept (no restart, no new line settings).
"""

import argparse
import asyncio
import sys

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext, ModbusSparseDataBlock
from pymodbus.server.async_io import (
    ModbusConnectedRequestHandler,
    ModbusSerialServer,
    ModbusSingleRequestHandler,
    ModbusTcpServer,
)
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer


def values(module_id):
    """The simulator's defaults with --fixed: register -> word."""
    v = {
        0x0004: 5,  # inputs 1 and 3 on
        0x001E: 1,  # station
        0x001F: 5,  # baud code: 9600
        0x0020: 315,  # module temperature, tenths
        0x0021: module_id,
        0x0022: 0,  # stop bits code: 1
        0x0023: 0,  # parity code: none
        0x0025: 0,  # restart (written only)
        0x0109: 0,  # reset of the line settings (written only)
    }
    for ch, (temp, stype, res) in enumerate(
        [(250, 0x00, 1097), (245, 0x01, 1095), (260, 0x10, 1101), (235, 0x1F, 1092)]
    ):
        v[0x0028 + ch] = temp
        v[0x00DC + ch] = stype
        v[0x01F4 + ch] = 0  # offset
        v[0x0258 + ch] = 1  # enabled
        v[0x05F0 + ch] = 3950  # B
        v[0x0604 + ch] = 1000  # K
        v[0x0668 + ch] = res
    return v


def repeating(base, repeat_ms):
    """The request handler `base` with each reply sent again `repeat_ms` later."""

    class Handler(base):
        def _send_(self, data, *addr):
            # Said before it goes: once the master has the reply, the line is there.
            print(f"REPLY {data.hex()}", flush=True)
            super()._send_(data, *addr)
            if repeat_ms is not None:
                asyncio.get_running_loop().call_later(repeat_ms / 1000.0, self._copy, data)

        def _copy(self, data):
            if self.transport is not None and not self.transport.is_closing():
                self.transport.write(data)
            print(f"COPY {data.hex()}", flush=True)

    return Handler


def host_port(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"HOST:PORT expected, not '{text}'")
    return host, int(port)


def ready(kind, where):
    print(f"READY {kind} {where}", flush=True)


async def serve(args):
    block = ModbusSparseDataBlock(values(args.id))
    store = ModbusSlaveContext(hr=block, zero_mode=True)
    context = ModbusServerContext(slaves={args.station: store}, single=False)
    tasks = []
    for kind, address in (("rtu+tcp", args.rtu_tcp), ("tcp", args.tcp)):
        if address is None:
            continue
        framer = ModbusRtuFramer if kind == "rtu+tcp" else ModbusSocketFramer
        server = ModbusTcpServer(
            context,
            framer=framer,
            address=address,
            handler=repeating(ModbusConnectedRequestHandler, args.repeat_ms),
            allow_reuse_address=True,
            ignore_missing_slaves=True,
        )
        tasks.append(asyncio.create_task(server.serve_forever()))
        await server.serving
        host, port = server.server.sockets[0].getsockname()[:2]
        ready(kind, f"{host}:{port}")
    if args.serial is not None:
        server = ModbusSerialServer(
            context,
            framer=ModbusRtuFramer,
            port=args.serial,
            baudrate=args.baud,
            handler=repeating(ModbusSingleRequestHandler, args.repeat_ms),
            ignore_missing_slaves=True,
        )
        await server.start()
        if server.transport is None:
            print(f"cannot open {args.serial}", file=sys.stderr, flush=True)
            sys.exit(1)
        ready("serial", args.serial)
        tasks.append(asyncio.create_task(server.serve_forever()))
    if not tasks:
        print("nothing to serve: give --serial, --rtu-tcp or --tcp", file=sys.stderr)
        sys.exit(2)
    await asyncio.gather(*tasks)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--serial", metavar="PATH")
    p.add_argument("--baud", type=int, default=9600)
    p.add_argument("--rtu-tcp", type=host_port, metavar="HOST:PORT")
    p.add_argument("--tcp", type=host_port, metavar="HOST:PORT")
    p.add_argument("--station", type=int, default=1)
    p.add_argument("--id", type=int, default=4660)
    p.add_argument("--repeat-ms", type=int, metavar="D")
    args = p.parse_args()
    if args.repeat_ms is not None and not 0 <= args.repeat_ms <= 100:
        p.error("--repeat-ms takes 0 to 100")
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
