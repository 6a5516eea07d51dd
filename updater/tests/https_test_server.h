#pragma once
// A small HTTPS server for the updater's tests, on 127.0.0.1 at a port the system
// picks, run by the test's own event loop. Its certificate comes from a throw-away
// CA made with openssl when first needed; curl trusts it through CURL_CA_BUNDLE.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace HalvaneLauncher::testing {

// Makes the close of the socket `descriptor` a reset (RST) instead of an orderly end.
inline void ResetConnection(qintptr descriptor)
{
    const struct linger now = {1, 0};
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

struct HttpsResponse
{
    enum class Kind {
        Body,    // the body, then the connection is closed
        Stall,   // nothing is ever sent
        Endless, // a body without announced length that never ends
        Cut,     // the body, then the connection is reset
        Stream,  // `length` bytes made on the way, sent as fast as the client takes them
        Trickle, // the body in `pieces` parts, one every `pieceMilliseconds`; then, when a longer
                 // `length` was announced, nothing more (a stall), else the end
        Raw,     // the body is the whole answer, status line and header included, then the end
    };
    int status = 200;
    QByteArray body;
    bool announceLength = true;
    QByteArray location;
    Kind kind = Kind::Body;
    qint64 length = -1; // the length announced, when not the body's own
    int pieces = 1;
    int pieceMilliseconds = 0;
    QByteArray headers; // more header lines, each ending in "\r\n"
};

struct HttpsRequest
{
    QByteArray target;                     // path with query
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

// The CA and server certificate files, made once per test process in `folder`.
struct TestCertificates
{
    QString caFile, certFile, keyFile;

    static const TestCertificates& Get(const QString& folder)
    {
        static TestCertificates made = Make(folder);
        return made;
    }

private:
    static void Openssl(const QStringList& arguments, const QString& folder)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(folder);
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
    }

    static TestCertificates Make(const QString& folder)
    {
        QDir().mkpath(folder);
        const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        Openssl(QStringList{"req", "-x509", "-days", "2", "-subj", "/CN=Halvane Test CA", "-keyout", "ca.key",
                            "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign"} +
                    ec,
                folder);
        Openssl(QStringList{"req", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"} +
                    ec,
                folder);
        QFile extensions(folder + "/server.ext");
        extensions.open(QIODevice::WriteOnly);
        extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                         "extendedKeyUsage=serverAuth\n");
        extensions.close();
        Openssl({"x509", "-req", "-days", "2", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-extfile", "server.ext", "-out", "server.pem"},
                folder);
        return {folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    }
};

class HttpsTestServer
{
public:
    explicit HttpsTestServer(const TestCertificates& certificates)
    {
        QFile cert(certificates.certFile), key(certificates.keyFile);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            throw std::runtime_error("no test certificate");
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(cert.readAll()));
        configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(configuration);
        QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [this] { Accept(); });
        if (!server.listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("cannot listen");
    }
    ~HttpsTestServer()
    {
        server.close();
        for (const QPointer<QSslSocket>& socket : sockets)
            delete socket.data();
    }

    int Port() const { return server.serverPort(); }
    QString Origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(Port()); }

    // Answers for a path (the part before any query); others get 404.
    QHash<QByteArray, HttpsResponse> routes;
    std::vector<HttpsRequest> requests;
    // Called with each request before it is answered: what another program does in between.
    std::function<void(const HttpsRequest&)> onRequest;

private:
    void Accept()
    {
        while (QTcpSocket* pending = server.nextPendingConnection()) {
            auto* socket = static_cast<QSslSocket*>(pending);
            sockets.push_back(socket);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
                if (buffer->contains("\r\n\r\n"))
                    return;
                buffer->append(socket->readAll());
                if (buffer->contains("\r\n\r\n"))
                    Answer(socket, *buffer);
            });
            QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void Answer(QSslSocket* socket, const QByteArray& head)
    {
        HttpsRequest request;
        const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        requests.push_back(request);
        if (onRequest)
            onRequest(request);
        const QByteArray path = request.target.left(
            request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
        HttpsResponse response;
        if (routes.contains(path))
            response = routes.value(path);
        else
            response.status = 404;

        if (response.kind == HttpsResponse::Kind::Stall)
            return;
        if (response.kind == HttpsResponse::Kind::Raw) {
            socket->write(response.body);
            socket->disconnectFromHost();
            return;
        }
        QByteArray reply =
            "HTTP/1.1 " + QByteArray::number(response.status) + " Test\r\nConnection: close\r\n";
        if (!response.location.isEmpty())
            reply += "Location: " + response.location + "\r\n";
        reply += response.headers;
        const bool sized = response.kind == HttpsResponse::Kind::Body || response.kind == HttpsResponse::Kind::Cut ||
                           response.kind == HttpsResponse::Kind::Stream ||
                           response.kind == HttpsResponse::Kind::Trickle;
        if (sized && response.announceLength)
            reply += "Content-Length: " +
                     QByteArray::number(response.length >= 0 ? response.length : response.body.size()) + "\r\n";
        reply += "\r\n";
        socket->write(reply);
        if (response.kind == HttpsResponse::Kind::Endless) {
            auto* pump = new QTimer(socket);
            QObject::connect(pump, &QTimer::timeout, socket, [socket] {
                if (socket->bytesToWrite() < (1 << 20))
                    socket->write(QByteArray(64 * 1024, 'z'));
            });
            pump->start(5);
            return;
        }
        if (response.kind == HttpsResponse::Kind::Stream) {
            // Topped up as the client takes it: the body never sits whole in memory.
            auto left = std::make_shared<qint64>(response.length);
            auto block = std::make_shared<QByteArray>(4 << 20, 's');
            const auto topUp = [socket, left, block] {
                while (*left > 0 && socket->encryptedBytesToWrite() + socket->bytesToWrite() < (16 << 20)) {
                    const qint64 n = std::min<qint64>(*left, block->size());
                    socket->write(block->constData(), n);
                    *left -= n;
                }
                if (*left == 0) {
                    *left = -1;
                    socket->disconnectFromHost();
                }
            };
            QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, topUp);
            topUp();
            return;
        }
        if (response.kind == HttpsResponse::Kind::Trickle) {
            auto* pump = new QTimer(socket);
            auto sent = std::make_shared<int>(0);
            const int pieces = std::max(1, response.pieces);
            const QByteArray body = response.body;
            const bool stallAtEnd = response.length > body.size();
            QObject::connect(pump, &QTimer::timeout, socket, [socket, pump, sent, pieces, body, stallAtEnd] {
                const qsizetype from = body.size() * *sent / pieces;
                const qsizetype to = body.size() * (*sent + 1) / pieces;
                socket->write(body.mid(from, to - from));
                if (++*sent == pieces) {
                    pump->stop();
                    if (!stallAtEnd)
                        socket->disconnectFromHost();
                }
            });
            pump->start(response.pieceMilliseconds);
            return;
        }
        socket->write(response.body);
        if (response.kind == HttpsResponse::Kind::Cut) {
            // Reset, not closed: the client reads "connection reset", not the end of the data.
            QTimer::singleShot(300, socket, [socket] {
                ResetConnection(socket->socketDescriptor());
                socket->abort();
            });
            return;
        }
        socket->disconnectFromHost();
    }

    QSslServer server;
    std::vector<QPointer<QSslSocket>> sockets;
};

} // namespace HalvaneLauncher::testing
