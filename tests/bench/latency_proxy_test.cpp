/*
 * Checks two things: that HTTP requests are counted correctly in a client's byte stream, and that
 * a proxy standing in front of a server passes traffic on unchanged. The counter is fed literal
 * streams, both whole and cut into single bytes. The proxy runs between an HttpClient and a
 * scripted FakeServer on the loopback address, and its counters are compared with what the server
 * received. A last test points it at a port without a listener and reads the reason it kept.
 */
#include "latency_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_server.h"
#include "stores/caldav/http.h"

namespace ferrymark::bench {
namespace {

using namespace std::chrono_literals;
using stores::caldav::HttpClient;
using stores::caldav::HttpOptions;
using stores::caldav::testing::Answer;
using stores::caldav::testing::FakeRequest;
using stores::caldav::testing::FakeServer;

// A stream as a client might send it, and how many requests the counter must find. The name
// becomes part of the test's name, where GoogleTest takes only letters, digits and underscores.
struct ClientBytes {
  const char* name;
  std::string bytes;
  int requests;
};

// GoogleTest finds this by the argument's namespace; without it a failure would print the struct
// as raw bytes.
void PrintTo(const ClientBytes& bytes, std::ostream* out) {
  *out << bytes.name;
}

class RequestCounterTest : public ::testing::TestWithParam<ClientBytes> {};

// However the bytes arrive, whole or one at a time, the same requests are counted.
TEST_P(RequestCounterTest, CountsTheRequestLinesWhereverTheBytesAreCut) {
  const ClientBytes& sent = GetParam();
  RequestCounter whole;
  whole.Feed(sent.bytes);
  RequestCounter byteByByte;
  // The view points at the loop variable and ends with the iteration, so the counter has to keep
  // what it needs of a line between calls.
  for (const char byte : sent.bytes) byteByByte.Feed(std::string_view(&byte, 1));
  EXPECT_EQ(whole.Requests(), sent.requests);
  EXPECT_EQ(byteByByte.Requests(), sent.requests);
}

// Content-Length 18 covers exactly "GET / HTTP/1.1" and two line breaks, so a counter that ignored
// lengths would find 2 requests there, not 1. In the stream of three, the lengths 3 and 4 cover
// "abc" and two bare line breaks. A header without its closing blank line counts as 0.
INSTANTIATE_TEST_SUITE_P(
    ClientStreams, RequestCounterTest,
    ::testing::Values(ClientBytes{"OneWithoutBody", "PROPFIND /alice/ HTTP/1.1\r\nDepth: 1\r\n\r\n",
                                  1},
                      ClientBytes{"BodyHoldingARequestLine",
                                  "PUT /alice/tasks/a.ics HTTP/1.1\r\nContent-Length: 18\r\n\r\n"
                                  "GET / HTTP/1.1\r\n\r\n",
                                  1},
                      ClientBytes{"ThreeOnOneConnection",
                                  "PUT /a HTTP/1.1\r\ncontent-length:  3 \r\n\r\nabc"
                                  "REPORT /b HTTP/1.1\r\nCONTENT-LENGTH: 4\r\n\r\n\r\n\r\n"
                                  "GET /c HTTP/1.1\r\n\r\n",
                                  3},
                      ClientBytes{"BlankLinesBetweenRequests",
                                  "GET /a HTTP/1.1\r\n\r\n\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 2},
                      ClientBytes{"NoRequestLine", "hello\r\nHost: x\r\n\r\nGET /\r\n\r\n", 0},
                      ClientBytes{"HeaderNotYetWhole", "DELETE /a HTTP/1.1\r\nHost: x\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

class LatencyProxyTest : public ::testing::TestWithParam<std::chrono::milliseconds> {};

// The scripted server answers one request a connection and closes it: each answer must still
// reach the client whole, and each request the next connection.
TEST_P(LatencyProxyTest, PassesRequestsAndAnswersWholeAndCountsThem) {
  FakeServer server([](const FakeRequest& request) {
    // Echoing the body makes a byte lost in either direction visible to the client.
    return Answer(201, "ETag: \"1\"\r\n", "made " + request.body);
  });
  // The text after the last colon is a port and a slash, such as "41234/"; stoi stops at the
  // slash.
  LatencyProxy proxy("127.0.0.1", std::stoi(server.Url().substr(server.Url().rfind(':') + 1)),
                     GetParam());
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
  HttpOptions options;
  options.credentials.useNetrc = false;
  HttpClient client(url, options);
  const std::string largeBody(200 * 1024, 'x');

  const auto first = client.Request("PUT", url + "tasks/a.ics", {}, "BEGIN:VCALENDAR");
  const auto second = client.Request("PUT", url + "tasks/b.ics", {}, largeBody);

  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, "made BEGIN:VCALENDAR");
  EXPECT_EQ(second.status, 201);
  EXPECT_EQ(second.body, "made " + largeBody);
  const std::vector<FakeRequest> received = server.Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].path, "/tasks/a.ics");
  EXPECT_EQ(received[1].body, largeBody);
  EXPECT_EQ(proxy.ConnectionsAccepted(), 2);
  EXPECT_EQ(proxy.RequestsSeen(), 2);
  EXPECT_EQ(proxy.ServerFailure(), "");
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, LatencyProxyTest, ::testing::Values(0ms, 40ms),
                         [](const auto& info) {
                           return std::to_string(info.param.count()) + "ms";
                         });

TEST(LatencyProxyTest, SaysWhyItCouldNotReachTheServer) {
  int port = 0;
  {
    // A port that was just free: nothing listens there any more.
    LatencyProxy gone("127.0.0.1", 9, 0ms);
    // The port outlives the proxy that held it; the scope has to end before the next proxy is
    // given that number as its server.
    port = gone.Port();
  }
  LatencyProxy proxy("127.0.0.1", port, 0ms);
  HttpOptions options;
  options.credentials.useNetrc = false;
  HttpClient client("http://127.0.0.1:" + std::to_string(proxy.Port()) + "/", options);

  EXPECT_ANY_THROW(
      client.Request("GET", "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/", {}));
  EXPECT_NE(
      proxy.ServerFailure().find("could not reach the server at 127.0.0.1:" + std::to_string(port)),
      std::string::npos)
      << proxy.ServerFailure();
}

}  // namespace
}  // namespace ferrymark::bench
