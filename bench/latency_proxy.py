#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that delays every byte by half the given round-trip time in each direction.

Usage: latency_proxy.py TARGET_PORT RTT_MS PORT_FILE STATS_FILE
Writes its listening port to PORT_FILE, and on SIGTERM the number of round trips it saw (each time the
client speaks again after the server has spoken, plus one per connection for the TCP handshake) to
STATS_FILE.
"""
import asyncio
import signal
import sys

target_port, rtt_ms, port_file, stats_file = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
half = rtt_ms / 2000.0
round_trips = 0


async def pump(reader, writer, state, from_client):
    global round_trips
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            delay = due - loop.time()
            if delay > 0:
                await asyncio.sleep(delay)
            writer.write(data)
            await writer.drain()
        writer.close()

    task = asyncio.create_task(deliver())
    while True:
        data = await reader.read(65536)
        if from_client and data and state["server_spoke"]:
            round_trips += 1
            state["server_spoke"] = False
        if not from_client and data:
            state["server_spoke"] = True
        await queue.put((loop.time() + half, data if data else None))
        if not data:
            break
    await task


async def handle(client_reader, client_writer):
    global round_trips
    round_trips += 1  # the TCP handshake
    await asyncio.sleep(half * 2)
    server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    state = {"server_spoke": False}
    try:
        await asyncio.gather(pump(client_reader, server_writer, state, True),
                             pump(server_reader, client_writer, state, False), return_exceptions=True)
    except asyncio.CancelledError:
        pass  # shutting down


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    with open(port_file, "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    with open(stats_file, "w") as f:
        f.write(str(round_trips))


asyncio.run(main())
