// A small HTTP/1.1 client for the tunnel cross-checks: one TCP connection per request
// (direct, through an HTTP proxy in absolute form, or through SOCKS by the TCP channel), Basic
// credentials, Content-Length bodies read whole. Plain http only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/QVBase64.h"
#include "core/RtlStrings.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "tests/transport/ZqVioHttpTestTools.h"
#include "transport/http/ZqHttp.h"
#include "transport/http/ZqVioHttp.h"

namespace tvx::test {

// Joins user and password with a colon before encoding, so "a" and "b" become "Basic YTpi". A
// colon inside the user name would move the split point on the receiving side.
inline std::string BasicCredentials(const std::string& User, const std::string& Password) {
  std::string pair = User + ":" + Password;
  std::vector<uint8_t> bytes(pair.begin(), pair.end());
  auto encoded = TBase64::Encode(bytes);
  return "Basic " + std::string(encoded.begin(), encoded.end());
}

// Each GetResponse call opens its own connection in Run and closes it before returning, so the
// response holds a body already read in full. Abort may come from another thread while GetResponse
// blocks.
class TTestHttpRequest final : public IQVHttpTunnelRequest {
 public:
  explicit TTestHttpRequest(TQVHttpTunnelRequestSettings Settings) : FS(std::move(Settings)) {}

  void SetReadWriteTimeout(int32_t Seconds) override { FS.ReadWriteTimeout = Seconds; }
  int32_t GetReadWriteTimeout() const override { return FS.ReadWriteTimeout; }
  void SetIPVersion(TIPVersion Value) override { FS.IPVersion = Value; }
  int32_t GetStatusCode() const override { return FStatus; }
  std::string GetStatusDescription() const override { return FDescription; }
  void Disconnect() override {}
  // Only a request under way is aborted.
  void Abort() override {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FInProgress) return;
    FAborted = true;
    // Closing under FLock keeps the channel alive for the call, because TDrop needs the same lock
    // to clear FVio before the channel is destroyed. With FVio still null, only the flag is left
    // for Run to find.
    if (FVio) FVio->Close();
  }

  std::unique_ptr<IQVHttpTunnelResponse> GetResponse(std::span<const uint8_t> Body) override {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FInProgress = true;
      FAborted = false;
    }
    // Runs on return and on exception alike, so OnConnected fires even if connecting failed, and a
    // second time after a request that was sent. The flag is cleared first, which makes an Abort
    // from the callback a no-op, and the lock is released before the call because FLock is not
    // recursive.
    struct TFire {
      TTestHttpRequest& R;
      ~TFire() {
        {
          std::lock_guard<std::mutex> lock(R.FLock);
          R.FInProgress = false;
        }
        if (R.OnConnected) R.OnConnected();
      }
    } fire{*this};
    try {
      return Run(Body);
    } catch (const HttpException&) {
      // Passed on untouched so that the status and reason Run stored from the server survive; the
      // handler below would reset the status to 0.
      throw;
    } catch (const Exception& e) {
      FStatus = 0;
      FDescription = e.Message;
      throw;
    }
  }

 private:
  std::unique_ptr<IQVHttpTunnelResponse> Run(std::span<const uint8_t> Body) {
    std::string scheme, user, pw, host, port, path, doc, params, query, fragment;
    TZqHttpParser::ParseURL(FS.Url, scheme, user, pw, host, port, path, doc, params, query,
                            fragment);
    // The parsed port keeps its leading colon: ":8080" gives 8080 here, and the same string is
    // appended to the host as it stands further down.
    int32_t portNo = port.empty() ? 80 : std::stoi(port.substr(1));
    const bool httpProxy = !FS.Proxy.Hostname.empty() && FS.Proxy.SocksVersion == svNoSocks;
    TProxyOptions socks;
    // Stays at its defaults for a direct connection and for an HTTP proxy, where the proxy is
    // simply the address connected to.
    if (!httpProxy && !FS.Proxy.Hostname.empty()) socks.Assign(FS.Proxy);
    auto vio = std::make_unique<TQVVioTcp>(socks, "", httpProxy ? FS.Proxy.Hostname : host,
                                           httpProxy ? FS.Proxy.Port : portNo, FS.IPVersion);
    vio->SetTimeout(FS.ReadWriteTimeout);
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Catches an Abort that came after GetResponse began but before there was a channel to
      // close. Check and publication share one lock, so no abort can slip between them.
      if (FAborted) throw SocketException("Connection aborted");
      FVio = vio.get();
    }
    // Declared after vio and therefore destroyed before it, so FVio never points to a freed
    // channel.
    struct TDrop {
      TTestHttpRequest& R;
      ~TDrop() {
        std::lock_guard<std::mutex> lock(R.FLock);
        R.FVio = nullptr;
      }
    } drop{*this};
    vio->Connect();
    // https: TLS 1.3 over the connection, the server checked against the test PKI.
    std::unique_ptr<TClientSetup> setup;
    std::unique_ptr<TSecureController> tls;
    if (SameText(scheme, "https:")) {
      setup =
          std::make_unique<TClientSetup>(TZqSSLProtocols{TZqSSLProtocol::spTls13},
                                         std::vector{TZqSSLCipherAlgorithm::caAES_128_GCM_SHA256});
      tls = std::make_unique<TSecureController>(&setup->Options, ClientHandshakeLayerClass());
      TQVVioTcp* raw = vio.get();
      tls->OnSendData = [raw](const uint8_t* B, int32_t O, int32_t C) {
        if (raw->Write(std::span<const uint8_t>(B, static_cast<size_t>(O + C)), O, C) != C)
          throw SocketException(raw->GetLastError());
      };
      tls->OnReceiveData = [raw](uint8_t* B, int32_t O, int32_t C) -> int32_t {
        return raw->ReadNoWait(std::span<uint8_t>(B, static_cast<size_t>(O + C)), O, C);
      };
      tls->Connect();
    }
    auto send = [&](const std::vector<uint8_t>& Out) {
      if (tls) {
        tls->Send(Out.data(), 0, static_cast<int32_t>(Out.size()));
      } else if (vio->Write(Out, 0, static_cast<int32_t>(Out.size())) !=
                 static_cast<int32_t>(Out.size())) {
        throw SocketException(vio->GetLastError());
      }
    };
    auto receive = [&](uint8_t* B, int32_t C) -> int32_t {
      return tls ? tls->Receive(B, 0, C) : vio->ReadNoWait(std::span<uint8_t>(B, C), 0, C);
    };

    std::string target = (path.empty() ? "/" : path) + doc + params + query;
    if (httpProxy) target = scheme + "//" + host + port + target;
    std::string head = std::string(FS.Post ? "POST " : "GET ") + target + " HTTP/1.1\r\n";
    head += "Host: " + host + port + "\r\nConnection: close\r\n";
    if (FS.NoCacheNoStore) head += "Cache-Control: no-store,no-cache\r\n";
    if (!FS.ContentType.empty()) head += "Content-Type: " + FS.ContentType + "\r\n";
    if (FS.Post) head += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
    if (!FS.Username.empty())
      head += "Authorization: " + BasicCredentials(FS.Username, FS.Password) + "\r\n";
    if (httpProxy && !FS.Proxy.Username.empty())
      head +=
          "Proxy-Authorization: " + BasicCredentials(FS.Proxy.Username, FS.Proxy.Password) + "\r\n";
    head += "\r\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), Body.begin(), Body.end());
    send(out);
    // Reported once the request is written and before the blocking wait for the answer.
    if (OnConnected) OnConnected();

    // The status line and headers, then Content-Length bytes of body (the script always
    // sends one).
    std::string all;
    uint8_t buf[16384];
    size_t end = std::string::npos, want = std::string::npos;
    // Until the headers are complete, or if they carry no length, want stays npos and reading goes
    // on until receive returns 0 or less.
    while (want == std::string::npos || all.size() < want) {
      int32_t n = receive(buf, sizeof buf);
      if (n <= 0) break;
      all.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
      if (end == std::string::npos && (end = all.find("\r\n\r\n")) != std::string::npos) {
        size_t at = all.find("Content-Length: ");
        // For "HTTP/1.1 200 OK", "Content-Length: 5" and a blank line, at is 17 and end is 34, so
        // want is 34 + 4 + 5 = 43 bytes in total.
        want = at != std::string::npos && at < end
                   ? end + 4 + std::stoul(all.substr(at + 16, all.find("\r\n", at) - at - 16))
                   : std::string::npos;
      }
    }
    if (end == std::string::npos)
      throw SocketException(vio->GetLastError().empty() ? "Connection closed"
                                                        : vio->GetLastError());
    std::string status = all.substr(0, all.find("\r\n"));
    // "HTTP/1.1 200 OK"
    size_t sp1 = status.find(' '), sp2 = status.find(' ', sp1 + 1);
    FStatus = std::stoi(status.substr(sp1 + 1, sp2 - sp1 - 1));
    FDescription = sp2 == std::string::npos ? "" : status.substr(sp2 + 1);
    std::string body = all.substr(end + 4);
    if (FStatus != 200) throw HttpException(FStatus, FDescription);
    return std::make_unique<TFakeResponse>(std::move(body));
  }

  TQVHttpTunnelRequestSettings FS;
  // Guards FInProgress, FAborted and FVio; the settings and the status fields are accessed without
  // it.
  std::mutex FLock;
  TQVVioTcp* FVio = nullptr;
  bool FInProgress = false;
  bool FAborted = false;
  int32_t FStatus = 0;
  std::string FDescription;
};

class TTestHttpClient final : public IQVHttpTunnelClient {
 public:
  std::unique_ptr<IQVHttpTunnelRequest> CreateRequest(
      const TQVHttpTunnelRequestSettings& Settings) override {
    return std::make_unique<TTestHttpRequest>(Settings);
  }
};

}  // namespace tvx::test
