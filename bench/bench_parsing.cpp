// Throughput of the byte-level pieces of the transport: reading a reply,
// chunked decoding and percent-encoding.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "http_client/reply_parser.h"
#include "synods.h"

namespace {

std::string plain_reply(std::size_t body_size) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body_size) + "\r\n\r\n" + std::string(body_size, 'x');
}

// Every chunk is written at full size, so the body is body_size rounded up to a multiple of chunk:
// 10 bytes in chunks of 4 give three chunks and 12 bytes. The size used below divides evenly.
std::string chunked_body(std::size_t body_size, std::size_t chunk) {
    std::string out;
    char line[32];
    for (std::size_t done = 0; done < body_size; done += chunk) {
        std::snprintf(line, sizeof line, "%zx\r\n", chunk);
        out += line;
        out.append(chunk, 'y');
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

void BM_ReadPlainReply(benchmark::State& state) {
    std::string reply = plain_reply(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        synods::http::Head head;
        std::string body, problem;
        synods::http::read_reply(reply.data(), reply.size(), head, body, problem);
        benchmark::DoNotOptimize(body.data());
    }
    // reply.size() counts the head as well as the body, since read_reply has to go through both.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ReadPlainReply)->Arg(4 << 10)->Arg(1 << 20)->Arg(8 << 20);

void BM_DecodeChunked(benchmark::State& state) {
    std::string raw = chunked_body(static_cast<std::size_t>(state.range(0)), 4096);
    for (auto _ : state) {
        // The decoder works in place, so each round starts from a fresh copy.
        synods::http::Buffer buf;
        // The copy is made inside the timed loop, so its cost is part of the reported throughput.
        buf.append(raw.data(), raw.size());
        synods::http::ChunkDecoder decoder;
        benchmark::DoNotOptimize(decoder.feed(buf));
    }
    // The rate is over the encoded bytes, framing included: 1 MiB becomes 256 chunks of 4096 + 8
    // bytes plus the 5-byte end, 1,050,629 in all.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_DecodeChunked)->Arg(1 << 20)->Arg(8 << 20);

void BM_UrlEncode(benchmark::State& state) {
    // A magnet link with trackers: mostly reserved characters.
    std::string text = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=file";
    // Whole trackers are added, so the text may pass the requested size: for 256 it grows from 68
    // bytes by five times 39 to 263.
    while (text.size() < static_cast<std::size_t>(state.range(0))) {
        text += "&tr=udp://tracker.example:1337/announce";
    }
    for (auto _ : state) {
        char* out = http_url_encode(text.c_str());
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    // Counts the input text, not the longer encoded result.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UrlEncode)->Arg(256)->Arg(64 << 10);

}  // namespace
