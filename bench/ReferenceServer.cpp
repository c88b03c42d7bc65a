// reference_server: the template server's "GET" exchange and nothing more,
// done the cheap way, as the yardstick for HoraSrv's cost per exchange.
//
//   reference_server [--port P] [--session-text TEXT] [--threads N]
//
// On the wire it is HoraSrv: the greeting, a 64-character challenge, the
// proof checked against the session text, "OK <version>" enciphered, a fixed
// template offered and sent for the user and another for the PC, and the
// connection closed after "BYE". It has no database, no log and no time
// limits (it serves the load generator only); any command but "GET" ends the
// connection. The cipher is keyed once per exchange, the challenge comes from
// the nonce generator, and a connection runs from start to end on the thread
// that accepted it. Port 0 takes any free port; --threads 0 (the default, as
// HoraSrv's IOThreads) one thread per processor. Listens on 127.0.0.1 until
// SIGTERM or SIGINT.
#include "BenchTemplate.h"

#include "core/ByteStream.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "platform/Platform.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <gcrypt.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace horalis;
using asio::ip::tcp;

namespace {

constexpr std::size_t BlockSize = 8;
constexpr std::size_t ChallengeLength = 64;
constexpr std::size_t MaxLineLength = 16384;
constexpr const char* Greeting = "Tellwright HoralisServerService";

// The cipher of EncipherText/DecipherText (Blowfish keyed with the SHA-1 of
// the key text, zero IV, CBC with stealing, short texts XORed with the
// enciphered IV), keyed once for all messages of an exchange: the key
// schedule is what costs.
class ExchangeCipher {
public:
    explicit ExchangeCipher(const std::string& keyText) {
        gcry_cipher_hd_t raw = nullptr;
        if (gcry_cipher_open(&raw, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC,
                             GCRY_CIPHER_CBC_CTS) != 0)
            throw std::runtime_error("cannot open the cipher");
        m_handle.reset(raw);
        gcry_cipher_ctl(raw, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
        std::array<unsigned char, 20> digest;
        gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), keyText.data(), keyText.size());
        const gcry_error_t error = gcry_cipher_setkey(raw, digest.data(), digest.size());
        if (error != 0 && gcry_err_code(error) != GPG_ERR_WEAK_KEY)
            throw std::runtime_error("cannot key the cipher");
    }

    std::string Encipher(std::string_view text) {
        std::string out;
        if (!Transform(true, text, out))
            throw std::runtime_error("cipher failure");
        static constexpr char Digits[] = "0123456789ABCDEF";
        std::string hex;
        hex.reserve(out.size() * 2);
        for (unsigned char byte : out) {
            hex += Digits[byte >> 4];
            hex += Digits[byte & 0x0F];
        }
        return hex;
    }

    // "" for invalid hex or a cipher failure.
    std::string Decipher(std::string_view hex) {
        if (hex.size() % 2 != 0)
            return {};
        std::string bytes(hex.size() / 2, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const int high = HexValue(hex[2 * i]);
            const int low = HexValue(hex[2 * i + 1]);
            if (high < 0 || low < 0)
                return {};
            bytes[i] = static_cast<char>(high << 4 | low);
        }
        std::string plain;
        return Transform(false, bytes, plain) ? plain : std::string();
    }

private:
    struct Closer {
        void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
    };

    static int HexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    // Stealing applies only beyond one block, so one handle serves every length.
    bool Transform(bool encipher, std::string_view in, std::string& out) {
        out.assign(in.size(), '\0');
        if (in.empty())
            return true;
        const std::array<unsigned char, BlockSize> iv{};
        if (gcry_cipher_setiv(m_handle.get(), iv.data(), iv.size()) != 0)
            return false;
        if (in.size() < BlockSize) {
            std::array<unsigned char, BlockSize> stream{};
            if (gcry_cipher_encrypt(m_handle.get(), stream.data(), stream.size(), nullptr, 0) != 0)
                return false;
            for (std::size_t i = 0; i < in.size(); ++i)
                out[i] = static_cast<char>(static_cast<unsigned char>(in[i]) ^ stream[i]);
            return true;
        }
        return (encipher ? gcry_cipher_encrypt(m_handle.get(), out.data(), out.size(), in.data(),
                                               in.size())
                         : gcry_cipher_decrypt(m_handle.get(), out.data(), out.size(), in.data(),
                                               in.size())) == 0;
    }

    std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, Closer> m_handle;
};

// A reference that ciphers differently from the agents measures nothing:
// compare with the core's functions over every length class before serving.
bool CipherAgreesWithCore() {
    const std::string key = SHA1Hex("reference self-check");
    ExchangeCipher cipher(key);
    for (std::size_t length = 0; length <= 3 * BlockSize + 1; ++length) {
        const std::string text = std::string("VER: 0.1.0.1 and a longer tail").substr(0, length);
        const std::string hex = cipher.Encipher(text);
        if (hex != EncipherText(text, key) || cipher.Decipher(hex) != text)
            return false;
    }
    return cipher.Decipher("not hex").empty();
}

// 64 characters of a-z, A-Z, 0-9, each with the same chance (bytes above the
// largest multiple of 62 are dropped), from the nonce generator.
std::string Challenge() {
    static constexpr char Alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned AlphabetSize = sizeof(Alphabet) - 1;
    constexpr unsigned Limit = 256 / AlphabetSize * AlphabetSize;
    std::string text;
    text.reserve(ChallengeLength);
    std::array<unsigned char, ChallengeLength> pool;
    while (text.size() < ChallengeLength) {
        gcry_create_nonce(pool.data(), pool.size());
        for (unsigned char byte : pool) {
            if (text.size() == ChallengeLength)
                break;
            if (byte < Limit)
                text += Alphabet[byte % AlphabetSize];
        }
    }
    return text;
}

// Everything an exchange sends that does not depend on the peer.
struct FixedReplies {
    std::string sessionText;
    std::string authenticated; // "OK <version>"
    std::string userOffer;     // "Y", name, revision, each a line
    std::string userBlock;     // length and stream
    std::string pcOffer;
    std::string pcBlock;

    static std::string Offer(const TTimeTemplate& tmpl) {
        return "Y\r\n" + tmpl.TemplateName() + "\r\n" + std::to_string(tmpl.Revision()) + "\r\n";
    }
    static std::string Block(const TTimeTemplate& tmpl) {
        std::string stream;
        ByteWriter writer(stream);
        tmpl.SaveToStream(writer);
        const auto size = static_cast<std::uint32_t>(stream.size());
        const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                static_cast<char>(size >> 8), static_cast<char>(size)};
        return std::string(header, sizeof header) + stream;
    }
};

// One connection. Reads flush what was written, so each message goes out
// whole just before the answer to it is awaited, as HoraSrv's channel does.
class Connection {
public:
    Connection(tcp::socket socket, const FixedReplies& replies)
        : m_socket(std::move(socket)), m_replies(replies) {}

    asio::awaitable<void> Run() {
        std::error_code ignored;
        m_socket.set_option(tcp::no_delay(true), ignored);
        try {
            Write(std::string(Greeting) + "\r\n\r\n");
            while (co_await ReadLine() == "GET")
                co_await Get();
            co_await Flush();
        } catch (const std::exception&) {
            // The peer went away or broke the protocol: just close.
        }
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

private:
    asio::awaitable<void> Get() {
        const std::string serverChallenge = Challenge();
        Write(serverChallenge + "\r\n");
        const std::string clientChallenge = co_await ReadLine();
        const std::string proof = co_await ReadLine();
        ExchangeCipher cipher(SHA1Hex(m_replies.sessionText + serverChallenge + clientChallenge));
        const bool authenticated = cipher.Decipher(proof).compare(0, 4, "VER:") == 0;
        Write(cipher.Encipher(authenticated ? m_replies.authenticated : "Fail") + "\r\n");
        if (!authenticated)
            co_return;
        co_await ReadLine(); // user
        co_await ReadLine(); // PC
        Write("OK\r\n" + m_replies.userOffer);
        if (co_await ReadLine() == "Y")
            Write(m_replies.userBlock);
        Write(m_replies.pcOffer);
        if (co_await ReadLine() == "Y")
            Write(m_replies.pcBlock);
    }

    void Write(const std::string& text) { m_output += text; }

    asio::awaitable<void> Flush() {
        if (m_output.empty())
            co_return;
        co_await asio::async_write(m_socket, asio::buffer(m_output), asio::use_awaitable);
        m_output.clear();
    }

    asio::awaitable<std::string> ReadLine() {
        co_await Flush();
        for (;;) {
            const auto end = m_input.find('\n');
            if (end != std::string::npos) {
                std::string line = m_input.substr(0, end);
                m_input.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                co_return line;
            }
            if (m_input.size() > MaxLineLength)
                throw std::runtime_error("line too long");
            const std::size_t count =
                co_await m_socket.async_read_some(asio::buffer(m_chunk), asio::use_awaitable);
            m_input.append(m_chunk.data(), count);
        }
    }

    tcp::socket m_socket;
    const FixedReplies& m_replies;
    std::string m_input;
    std::string m_output;
    std::array<char, 4096> m_chunk{};
};

asio::awaitable<void> Serve(tcp::socket socket, const FixedReplies& replies) {
    Connection connection(std::move(socket), replies);
    co_await connection.Run();
}

// An I/O thread with its own io_context; a connection stays on the worker
// that accepted it.
struct Worker {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor,
                                 std::vector<std::unique_ptr<Worker>>& workers,
                                 const FixedReplies& replies) {
    asio::steady_timer pause(acceptor.get_executor());
    for (std::size_t next = 0; acceptor.is_open(); ++next) {
        Worker& target = *workers[next % workers.size()];
        std::error_code error;
        tcp::socket socket =
            co_await acceptor.async_accept(target.io, asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted)
            break;
        if (error) {
            // Out of descriptors: give the system a moment instead of spinning.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        asio::co_spawn(target.io, Serve(std::move(socket), replies), asio::detached);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if ((name != "--port" && name != "--session-text" && name != "--threads") || i + 1 >= argc) {
            std::fprintf(stderr, "usage: reference_server [--port P] [--session-text TEXT] "
                                 "[--threads N]\n");
            return 2;
        }
        options[name] = argv[++i];
    }
    const long port = options.count("--port") ? std::atol(options["--port"].c_str()) : 5970;
    long threads = options.count("--threads") ? std::atol(options["--threads"].c_str()) : 0;
    if (port < 0 || port > 65535 || threads < 0 || threads > 64) {
        std::fprintf(stderr, "reference_server: port 0-65535, threads 0-64\n");
        return 2;
    }
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());

    EnsureCryptoLibrary();
    if (!CipherAgreesWithCore()) {
        std::fprintf(stderr, "reference_server: the cipher differs from the core's\n");
        return 1;
    }
    FixedReplies replies;
    replies.sessionText =
        options.count("--session-text") ? options["--session-text"] : DefaultSessionText;
    // The version HoraSrv announces: its file's version note; ours is the same.
    replies.authenticated =
        "OK " + FileVersionText(platform::FileSystem().ExecutablePath());
    const TTimeTemplate userTemplate = bench::BenchTemplate(0);
    const TTimeTemplate pcTemplate = bench::BenchTemplate(1);
    replies.userOffer = FixedReplies::Offer(userTemplate);
    replies.userBlock = FixedReplies::Block(userTemplate);
    replies.pcOffer = FixedReplies::Offer(pcTemplate);
    replies.pcBlock = FixedReplies::Block(pcTemplate);

    std::vector<std::unique_ptr<Worker>> workers;
    for (long i = 0; i < threads; ++i)
        workers.push_back(std::make_unique<Worker>());
    auto acceptor = std::make_unique<tcp::acceptor>(workers.front()->io);
    try {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                     static_cast<unsigned short>(port));
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "reference_server: cannot listen on port %ld: %s\n", port,
                     error.what());
        return 1;
    }

    asio::io_context control(1);
    asio::signal_set signals(control, SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code&, int) { control.stop(); });
    asio::co_spawn(workers.front()->io, AcceptLoop(*acceptor, workers, replies), asio::detached);
    for (auto& worker : workers) {
        Worker* w = worker.get();
        w->thread = std::thread([w] { w->io.run(); });
    }
    std::cout << "reference_server: listening on port " << acceptor->local_endpoint().port()
              << std::endl;
    control.run();

    // Connections still open are simply dropped with their io_context.
    for (auto& worker : workers)
        worker->io.stop();
    for (auto& worker : workers)
        worker->thread.join();
    acceptor.reset();
    workers.clear();
    return 0;
}
