#include "apoio/painel_falso.hpp"

#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace brivo::teste {

using asio::ip::tcp;
using json = nlohmann::ordered_json;

namespace {

// Only ASCII letters are folded, whatever the locale, which is enough for header names and the
// `close` token.
std::string minusculas(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Um certificado autoassinado (também AC, para ser a própria âncora) para 127.0.0.1 e localhost.
std::pair<std::string, std::string> fazer_certificado() {
    EVP_PKEY* chave = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows the extensions
    // added below.
    X509_set_version(x, 2);
    unsigned char serie[8];
    RAND_bytes(serie, sizeof serie);
    BIGNUM* bn = BN_bin2bn(serie, sizeof serie, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    // Validity starts one hour in the past, which tolerates small clock differences, and ends two
    // days (172800 s) from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
    X509_set_pubkey(x, chave);
    X509_NAME* nome = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Painel Falso"),
                               -1, -1, 0);
    // Issuer and subject are the same name, and the signature below uses the certificate's own
    // key: that makes it self-signed.
    X509_set_issuer_name(x, nome);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject of the context. The `hash` key identifier is
    // computed from the subject's public key, so the key must already be set at this point.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensoes[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
    };
    for (auto [nid, valor] : extensoes) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
        // X509_add_ext stores a copy, so the extension is still ours to free.
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers every field and extension set above; a later
    // change would invalidate it.
    X509_sign(x, chave, EVP_sha256());
    // Runs a PEM writer on a memory BIO and returns the text. BIO_get_mem_data only lends a
    // pointer into the BIO, so the bytes are copied into the string before BIO_free.
    auto para_texto = [](auto escrever) {
        BIO* bio = BIO_new(BIO_s_mem());
        escrever(bio);
        char* dados = nullptr;
        long n = BIO_get_mem_data(bio, &dados);
        std::string s(dados, static_cast<std::size_t>(n));
        BIO_free(bio);
        return s;
    };
    std::string cert = para_texto([&](BIO* b) { PEM_write_bio_X509(b, x); });
    // With no cipher and no password the key is written unencrypted, so it can be loaded without a
    // password callback.
    std::string pk = para_texto([&](BIO* b) { PEM_write_bio_PrivateKey(b, chave, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(x);
    EVP_PKEY_free(chave);
    return {cert, pk};
}

// Codes without a case get the word `Status`: the 201 that com_estado gives for a new call goes
// out as `HTTP/1.1 201 Status`. HTTP clients go by the number, not the phrase.
std::string_view frase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        default: return "Status";
    }
}

RespostaRoteirizada resposta_json(int status, const json& corpo) {
    return RespostaRoteirizada::json(status, corpo.dump());
}

}  // namespace

// Compares names without regard to case, as HTTP requires. With a repeated header the first one
// received wins.
std::optional<std::string> RequisicaoRecebida::cabecalho(std::string_view nome) const {
    const auto alvo_nome = minusculas(nome);
    for (const auto& [k, v] : cabecalhos)
        if (minusculas(k) == alvo_nome) return v;
    return std::nullopt;
}

// Without a `?`, find returns npos and substr keeps the whole target.
std::string RequisicaoRecebida::caminho() const { return alvo.substr(0, alvo.find('?')); }

// Finds a query parameter and returns it decoded. For `/x?a=1&numero=%2B55` the loop skips `a=1`,
// then matches `numero` and returns `+55`. Names are decoded before the comparison too, and the
// first match wins.
std::optional<std::string> RequisicaoRecebida::consulta(std::string_view nome) const {
    const auto inicio = alvo.find('?');
    if (inicio == std::string::npos) return std::nullopt;
    auto decodificar = [](std::string_view t) {
        std::string r;
        for (std::size_t i = 0; i < t.size(); ++i) {
            // In a query a bare `+` means a space, so a phone number's plus sign has to arrive as
            // `%2B`.
            if (t[i] == '+') {
                r += ' ';
            } else if (t[i] == '%' && i + 2 < t.size()) {
                // Two hex digits become one byte: `%2B` gives 43, which is `+`. A `%` with fewer
                // than two characters after it fails the test above and is kept as it is.
                r += static_cast<char>(std::stoi(std::string(t.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                r += t[i];
            }
        }
        return r;
    };
    std::string_view resto = std::string_view(alvo).substr(inicio + 1);
    while (!resto.empty()) {
        const auto fim = resto.find('&');
        const auto par = resto.substr(0, fim);
        const auto igual = par.find('=');
        // A parameter without `=` is present with an empty value, which the caller can tell from
        // nullopt, the answer for a missing one.
        if (decodificar(par.substr(0, igual)) == nome)
            return igual == std::string_view::npos ? std::string() : decodificar(par.substr(igual + 1));
        if (fim == std::string_view::npos) break;
        resto.remove_prefix(fim + 1);
    }
    return std::nullopt;
}

// Parses on each call and throws if the body is not valid JSON, an empty body included.
json RequisicaoRecebida::json() const { return json::parse(corpo); }

// The body is taken as finished text and not checked, so a script can also send malformed JSON
// under a JSON content type.
RespostaRoteirizada RespostaRoteirizada::json(int status, std::string corpo) {
    RespostaRoteirizada r;
    r.status = status;
    r.cabecalhos = {{"Content-Type", "application/json"}};
    r.corpo = std::move(corpo);
    return r;
}

RespostaRoteirizada RespostaRoteirizada::redirecionar(int status, std::string destino) {
    RespostaRoteirizada r;
    r.status = status;
    r.cabecalhos = {{"Location", std::move(destino)}};
    return r;
}

struct PainelFalso::Interno {
    // Empty means plain HTTP. It is declared before ctx and therefore destroyed after it:
    // coroutines still suspended when ctx goes away hold streams made from this context.
    std::optional<asio::ssl::context> tls;
    asio::io_context ctx;
    tcp::acceptor aceitador{ctx};
    std::thread thread;

    // Guards the members declared below. The panel's thread takes it in decidir and aceitar, the
    // tests' threads in the PainelFalso methods. It is not recursive, so com_estado and its
    // helpers, which run with it held, must not lock it again.
    mutable std::mutex trava;
    std::vector<RequisicaoRecebida> diario;
    std::uint64_t conexoes = 0;
    // The key is method, space and path without query, as in `GET /api/tui/me`. Each entry in the
    // queue pairs a response with the number of uses it has left.
    std::map<std::string, std::deque<std::pair<RespostaRoteirizada, int>>> roteiro;

    std::map<std::string, UsuarioFalso> usuarios;
    std::map<std::string, std::string> acesso_para_usuario;  // token de acesso → usuário
    std::map<std::string, std::string> renovacao_para_usuario;
    std::map<std::string, std::string> temporario_para_usuario;  // segundo fator pendente
    std::map<std::string, std::string> codigo_para_email;        // código enviado → e-mail
    // The status changes through marcar_qr, except for the step from `approved` to `consumed`,
    // which the status route makes itself when it hands out the tokens.
    struct Qr {
        std::string status = "pending";
        std::string usuario = "joana";
    };
    std::map<std::string, Qr> qrs;
    json contatos = json::array();
    json chamadas = json::array();
    std::int64_t proximo_id = 1;
    // One counter numbers the token pairs, temporary tokens and QR codes, so no number is used
    // twice: after a first login with `acesso-1` and `renovacao-1`, a generated QR code is `qr-2`.
    int emitidos = 0;

    // ---- comportamento com estado ------------------------------------------------------
    json tokens_para(const std::string& usuario) {
        // Issues a new pair and records whose it is. Earlier access tokens stay valid, because
        // nothing removes them from the map.
        ++emitidos;
        std::string acesso = "acesso-" + std::to_string(emitidos);
        std::string renovacao = "renovacao-" + std::to_string(emitidos);
        acesso_para_usuario[acesso] = usuario;
        renovacao_para_usuario[renovacao] = usuario;
        return json{{"access_token", acesso}, {"refresh_token", renovacao}};
    }

    // Accepts username, e-mail or phone. An empty phone is skipped, otherwise an empty identifier
    // would match a user without one. The pointer refers into the usuarios map and is meant for
    // use while the lock is held.
    const UsuarioFalso* achar_por_identificador(const std::string& id) const {
        for (const auto& [nome, u] : usuarios)
            if (u.usuario == id || u.email == id || (!u.telefone.empty() && u.telefone == id)) return &u;
        return nullptr;
    }

    // Maps the access token to its user. The scheme must be spelled exactly `Bearer ` with its
    // space; those are the 7 characters cut off before the lookup.
    std::optional<std::string> usuario_do_bearer(const RequisicaoRecebida& req) const {
        auto autorizacao = req.cabecalho("Authorization");
        if (!autorizacao || !autorizacao->starts_with("Bearer ")) return std::nullopt;
        auto it = acesso_para_usuario.find(autorizacao->substr(7));
        if (it == acesso_para_usuario.end()) return std::nullopt;
        return it->second;
    }

    RespostaRoteirizada recusa(int status, std::string mensagem) {
        return resposta_json(status, json{{"success", false}, {"message", std::move(mensagem)}});
    }

    // Plays the panel's own behaviour when no script applies: each block answers one route and
    // changes the state that later requests see. It must be called with trava held, as decidir
    // does.
    RespostaRoteirizada com_estado(const RequisicaoRecebida& req) {
        const std::string caminho = req.caminho();
        const std::string& m = req.metodo;
        // Without a request body this stays a JSON null, and texto then returns an empty string
        // for every key.
        json corpo;
        if (!req.corpo.empty()) {
            try {
                corpo = json::parse(req.corpo);
            } catch (...) {
                return recusa(400, "JSON inválido");
            }
        }
        // A missing key, a value that is not a string and a body that is not an object all read as
        // empty text, so bad input ends in an ordinary refusal instead of an exception.
        auto texto = [&](const char* k) -> std::string {
            return corpo.is_object() && corpo.contains(k) && corpo[k].is_string() ? corpo[k].get<std::string>() : "";
        };
        if (m == "POST" && caminho == "/api/membership/auth/login") {
            // Login looks up the map key, which is the username; e-mail and phone do not work
            // here. An unknown user and a wrong password get the same answer.
            auto it = usuarios.find(texto("username"));
            if (it == usuarios.end() || it->second.senha != texto("password"))
                return recusa(401, "Usuário ou senha inválidos.");
            // With a second factor the password alone yields only a temporary token. The real pair
            // comes from the 2fa/login route, which exchanges it.
            if (it->second.dois_fatores) {
                std::string tmp = "temporario-" + std::to_string(++emitidos);
                temporario_para_usuario[tmp] = it->first;
                return resposta_json(200, json{{"success", true}, {"requires_2fa", true}, {"temp_token", tmp}});
            }
            return resposta_json(200, json{{"success", true}, {"data", tokens_para(it->first)}});
        }
        if (m == "POST" && caminho == "/api/membership/auth/request-code") {
            const UsuarioFalso* u = achar_por_identificador(texto("identifier"));
            if (!u) return recusa(404, "Não encontramos esse usuário.");
            // An absent channel and an explicit null both mean that the client has not chosen yet.
            const bool sem_canal = !corpo.contains("channel") || corpo["channel"].is_null();
            // Only a user with a phone has a choice to make. `duplo` first gets the options and
            // must ask again with a channel; `joana`, who has no phone, goes straight on to
            // e-mail. No code is recorded while the choice is open.
            if (sem_canal && !u->telefone.empty()) {
                return resposta_json(200, json{{"success", true},
                                               {"needsChannelSelection", true},
                                               {"email", u->email},
                                               {"options", json::array({json{{"type", "email"}, {"masked", "j***@exemplo.com.br"}},
                                                                        json{{"type", "whatsapp"}, {"masked", "(**) *****-1234"}}})}});
            }
            std::string canal = sem_canal ? "email" : texto("channel");
            // The code is the same constant for everyone, so the map holds a single entry and the
            // latest request decides which e-mail it is good for.
            codigo_para_email[std::string(codigo_acesso)] = u->email;
            return resposta_json(200, json{{"success", true},
                                           {"email", u->email},
                                           {"channel", canal},
                                           {"maskedTarget", canal == "email" ? "j***@exemplo.com.br" : "(**) *****-1234"},
                                           {"message", "Código enviado."}});
        }
        if (m == "POST" && caminho == "/api/membership/auth/verify-code") {
            auto it = codigo_para_email.find(texto("code"));
            // The code must come with the e-mail it was issued for; a mismatch leaves it in place
            // for another try.
            if (it == codigo_para_email.end() || it->second != texto("email"))
                return recusa(401, "Código inválido ou expirado.");
            // The user is looked up before the erase because `it` is invalid afterwards. The
            // pointer stays good, since it refers to usuarios and not to the erased entry.
            const UsuarioFalso* u = achar_por_identificador(it->second);
            codigo_para_email.erase(it);
            if (u->dois_fatores) {
                std::string tmp = "temporario-" + std::to_string(++emitidos);
                temporario_para_usuario[tmp] = u->usuario;
                return resposta_json(200, json{{"success", true}, {"requires_2fa", true}, {"temp_token", tmp}});
            }
            return resposta_json(200, json{{"success", true}, {"data", tokens_para(u->usuario)}});
        }
        if (m == "POST" && caminho == "/api/membership/auth/2fa/login") {
            auto it = temporario_para_usuario.find(texto("temp_token"));
            // A wrong authenticator code does not use up the temporary token, so the client may
            // try again with the same one.
            if (it == temporario_para_usuario.end() || texto("token") != codigo_2fa)
                return recusa(401, "Código do autenticador inválido.");
            // The name is copied out first, because erase destroys the string the iterator refers
            // to.
            std::string usuario = it->second;
            temporario_para_usuario.erase(it);
            return resposta_json(200, json{{"success", true}, {"data", tokens_para(usuario)}});
        }
        if (m == "POST" && caminho == "/api/membership/auth/refresh-token") {
            auto it = renovacao_para_usuario.find(texto("refresh_token"));
            if (it == renovacao_para_usuario.end()) return recusa(401, "Sessão expirada.");
            std::string usuario = it->second;
            // Refresh tokens work once: trading `renovacao-1` yields a new pair, and sending
            // `renovacao-1` again gets a 401.
            renovacao_para_usuario.erase(it);
            return resposta_json(200, json{{"success", true}, {"data", tokens_para(usuario)}});
        }
        if (m == "POST" && caminho == "/api/membership/qr-login/generate") {
            std::string codigo = "qr-" + std::to_string(++emitidos);
            qrs[codigo] = Qr{};
            return resposta_json(200, json{{"success", true}, {"data", json{{"code", codigo}, {"expires_in", 120}}}});
        }
        const std::string prefixo_qr = "/api/membership/qr-login/status/";
        if (m == "GET" && caminho.starts_with(prefixo_qr)) {
            auto it = qrs.find(caminho.substr(prefixo_qr.size()));
            if (it == qrs.end()) return recusa(404, "QR Code não encontrado.");
            json r{{"success", true}, {"status", it->second.status}};
            // The tokens go out on the first poll after approval. That reply still says
            // `approved`, as it was built before the change; the next poll says `consumed` and
            // carries no data.
            if (it->second.status == "approved") {
                r["data"] = tokens_para(it->second.usuario);
                it->second.status = "consumed";
            }
            return resposta_json(200, r);
        }
        if (caminho.starts_with("/api/tui/")) {
            // Authentication comes before routing: without a known token even an unknown path
            // under this prefix gets 401. With one, it falls through to the 404 at the end.
            auto usuario = usuario_do_bearer(req);
            if (!usuario) return recusa(401, "Não autenticado.");
            if (m == "GET" && caminho == "/api/tui/me") return resposta_json(200, usuarios[*usuario].perfil);
            // The query is ignored; the whole list set by definir_contatos comes back.
            if (m == "GET" && caminho == "/api/tui/contatos/busca") return resposta_json(200, json{{"contatos", contatos}});
            // Matches the number as exact text, so `01002` does not find a contact stored as
            // `1002`. `contato` is the first match or null, and `contatos` holds every match.
            if (m == "GET" && caminho == "/api/tui/contatos/lookup") {
                std::string numero = req.consulta("numero").value_or("");
                json achados = json::array();
                for (const auto& c : contatos)
                    if (c.contains("numero") && c["numero"].is_string() && c["numero"] == numero) achados.push_back(c);
                return resposta_json(200, json{{"contato", achados.empty() ? json(nullptr) : achados[0]}, {"contatos", achados}});
            }
            if (m == "GET" && caminho == "/api/tui/chamadas") return resposta_json(200, json{{"chamadas", chamadas}});
            if (m == "POST" && caminho == "/api/tui/chamadas") {
                // A linha do histórico: a abertura e o que o painel acrescenta.
                json registro = corpo;
                // These fields are set after the body is copied, so they replace values of the
                // same name sent by the client.
                registro["id"] = proximo_id;
                registro["status"] = "em_andamento";
                registro["iniciadaEm"] = "2026-03-02T14:05:00-03:00";
                registro["duracaoSeg"] = nullptr;
                chamadas.push_back(registro);
                // The increment happens after the value is read, so the client gets the id just
                // stored: 1 for the first call, 2 for the next.
                return resposta_json(201, json{{"id", proximo_id++}});
            }
            if (m == "PATCH" && caminho.starts_with("/api/tui/chamadas/")) {
                // The rest of the path is the id: `/api/tui/chamadas/3` gives 3. Each top-level
                // field of the body then replaces or adds to that call's record. An id that
                // matches no call changes nothing and still gets 200.
                auto id = std::stoll(caminho.substr(std::string("/api/tui/chamadas/").size()));
                for (auto& c : chamadas)
                    if (c["id"] == id)
                        for (auto& [k, v] : corpo.items()) c[k] = v;
                return resposta_json(200, json{{"success", true}});
            }
        }
        return recusa(404, "Rota desconhecida.");
    }

    // Logs the request before choosing the response, so it shows up in diario even if the response
    // is delayed or never sent. A scripted response bypasses com_estado and leaves users, tokens
    // and calls untouched.
    RespostaRoteirizada decidir(const RequisicaoRecebida& req) {
        std::lock_guard g(trava);
        diario.push_back(req);
        auto it = roteiro.find(req.metodo + " " + req.caminho());
        if (it != roteiro.end() && !it->second.empty()) {
            auto& [resposta, vezes] = it->second.front();
            // Copied before the pop, which would destroy the entry that `resposta` refers to.
            RespostaRoteirizada r = resposta;
            // A count of 2 serves two requests and is then removed, making room for the next
            // entry. A count of 0 or less never reaches the pop, so that response stays for good.
            if (vezes > 0 && --vezes == 0) it->second.pop_front();
            return r;
        }
        return com_estado(req);
    }

    // ---- HTTP --------------------------------------------------------------------------
    template <class Fluxo>
    asio::awaitable<void> atender(Fluxo& fluxo, std::uint64_t conexao) {
        // Lives as long as the connection: bytes read beyond one request stay here and become the
        // start of the next.
        std::string buffer;
        char bloco[4096];
        for (;;) {
            std::size_t fim;
            while ((fim = buffer.find("\r\n\r\n")) == std::string::npos) {
                // A header block that passes 64 KiB without its blank line ends the connection. If
                // the client closes instead, the read below throws and conexao ends the coroutine.
                if (buffer.size() > 64 * 1024) co_return;
                std::size_t n = co_await fluxo.async_read_some(asio::buffer(bloco), asio::use_awaitable);
                buffer.append(bloco, n);
            }
            RequisicaoRecebida req;
            req.conexao = conexao;
            std::string_view cabeca(buffer.data(), fim);
            auto eol = cabeca.find("\r\n");
            std::string_view linha = cabeca.substr(0, eol);
            // The target lies between the first and the last space: `GET /a HTTP/1.1` has them at
            // 3 and 6, which leaves the two characters `/a`. A line with fewer than two spaces
            // closes the connection.
            auto s1 = linha.find(' '), s2 = linha.rfind(' ');
            if (s1 == std::string_view::npos || s2 == s1) co_return;
            req.metodo = std::string(linha.substr(0, s1));
            req.alvo = std::string(linha.substr(s1 + 1, s2 - s1 - 1));
            // Without a Content-Length the request is taken to have no body.
            std::size_t tamanho = 0;
            bool fechar = false;
            while (eol != std::string_view::npos) {
                // eol is the line break before the header being read. It moves on before the colon
                // test, so a line without a colon is skipped without stalling the loop. The last
                // header has no break after it in cabeca, which ends the loop.
                auto proximo = cabeca.find("\r\n", eol + 2);
                std::string_view l = cabeca.substr(eol + 2, proximo == std::string_view::npos ? std::string_view::npos : proximo - eol - 2);
                eol = proximo;
                auto dois_pontos = l.find(':');
                if (dois_pontos == std::string_view::npos) continue;
                std::string nome(l.substr(0, dois_pontos));
                std::string_view valor = l.substr(dois_pontos + 1);
                while (!valor.empty() && valor.front() == ' ') valor.remove_prefix(1);
                req.cabecalhos.emplace_back(nome, std::string(valor));
                if (minusculas(nome) == "content-length") tamanho = std::stoul(std::string(valor));
                if (minusculas(nome) == "connection" && minusculas(valor) == "close") fechar = true;
            }
            // Drops the headers and the 4 bytes of the blank line. cabeca and linha point into
            // this buffer and are invalid from here on; req holds its own copies.
            buffer.erase(0, fim + 4);
            while (buffer.size() < tamanho) {
                std::size_t n = co_await fluxo.async_read_some(asio::buffer(bloco), asio::use_awaitable);
                buffer.append(bloco, n);
            }
            // Takes exactly the announced length, since the buffer may already hold part of a
            // following request.
            req.corpo = buffer.substr(0, tamanho);
            buffer.erase(0, tamanho);

            // The lock is released when decidir returns. The waits below run without it, so a held
            // response blocks neither other connections nor the test.
            RespostaRoteirizada r = decidir(req);
            asio::steady_timer espera(co_await asio::this_coro::executor);
            if (r.atraso_antes_dos_cabecalhos.count() > 0) {
                espera.expires_after(r.atraso_antes_dos_cabecalhos);
                co_await espera.async_wait(asio::use_awaitable);
            }
            if (r.comporta) {
                // Solta = o timer cancelado, no fio do painel (o timer não é de várias threads).
                espera.expires_at(asio::steady_timer::time_point::max());
                // The executor is kept so that the release, which runs on the test's thread, can
                // post the cancel to the panel's thread.
                auto ex = co_await asio::this_coro::executor;
                // reter returns false if the gate is already open, and then there is no wait. A
                // release that comes right after registration is not lost: the posted cancel runs
                // on this same thread, so only once the coroutine has suspended on the timer. The
                // cancelled wait reports its error in ec instead of throwing.
                if (r.comporta->reter([&espera, ex] { asio::post(ex, [&espera] { espera.cancel(); }); })) {
                    std::error_code ec;
                    co_await espera.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                }
            }
            // Checked after the delay and the gate, so a script can also choose when the
            // connection drops.
            if (r.fechar_sem_resposta) co_return;
            // Keeps the connection open and silent for ten minutes, long enough for a client's own
            // timeout to act first.
            if (r.calar) {
                espera.expires_after(std::chrono::minutes(10));
                co_await espera.async_wait(asio::use_awaitable);
                co_return;
            }
            std::string saida = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(frase(r.status)) + "\r\n";
            for (const auto& [k, v] : r.cabecalhos) saida += k + ": " + v + "\r\n";
            // Sem Content-Length, o corpo vai em pedaços (chunked): o tamanho nunca é anunciado.
            const auto pedaco = [&](std::string_view dados) {
                // Empty data must not be framed, because a chunk of size zero marks the end of the
                // body.
                if (!r.sem_content_length || dados.empty()) return std::string(dados);
                char tamanho[32];
                // Chunk sizes are written in hexadecimal: 26 bytes are announced as `1a`.
                std::snprintf(tamanho, sizeof tamanho, "%zx\r\n", dados.size());
                return std::string(tamanho) + std::string(dados) + "\r\n";
            };
            if (r.sem_content_length)
                saida += "Transfer-Encoding: chunked\r\n\r\n";
            else
                saida += "Content-Length: " + std::to_string(r.corpo.size()) + "\r\n\r\n";
            if (r.pausa_no_corpo) {
                // Limited to the body's size, so a pause point beyond the end sends the whole body
                // before waiting.
                const std::size_t antes = std::min(r.bytes_antes_da_pausa, r.corpo.size());
                saida += pedaco(std::string_view(r.corpo).substr(0, antes));
                co_await asio::async_write(fluxo, asio::buffer(saida), asio::use_awaitable);
                // The timer may have served a delay already; the far expiry again leaves the
                // cancel as what ends the wait.
                espera.expires_at(asio::steady_timer::time_point::max());
                auto ex = co_await asio::this_coro::executor;
                if (r.pausa_no_corpo->reter([&espera, ex] { asio::post(ex, [&espera] { espera.cancel(); }); })) {
                    std::error_code ec;
                    co_await espera.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                }
                // What was written is dropped from both strings, so only the rest follows. With a
                // 10-byte body and a pause after 4, the second write carries 6 bytes, while the
                // Content-Length already sent says 10.
                saida.clear();
                r.corpo.erase(0, antes);
            }
            if (r.travar_apos_cabecalhos) {
                // Sends half of what remains and then stalls: of a 10-byte body the client gets 5
                // and keeps waiting for the others.
                saida += r.corpo.substr(0, r.corpo.size() / 2);
                co_await asio::async_write(fluxo, asio::buffer(saida), asio::use_awaitable);
                espera.expires_after(std::chrono::minutes(10));
                co_await espera.async_wait(asio::use_awaitable);
                co_return;
            }
            saida += pedaco(r.corpo);
            // The zero-size chunk tells the client that the body is complete.
            if (r.sem_content_length) saida += "0\r\n\r\n";
            co_await asio::async_write(fluxo, asio::buffer(saida), asio::use_awaitable);
            // Otherwise the loop reads the next request on the same connection, which is how
            // requests come to share one conexao number.
            if (fechar) co_return;
        }
    }

    // Owns the socket for the connection's lifetime, so returning closes it. The TLS handshake
    // happens here and not in aceitar, so a slow client does not hold up new connections.
    asio::awaitable<void> conexao(tcp::socket socket, std::uint64_t id) {
        try {
            if (tls) {
                asio::ssl::stream<tcp::socket> fluxo(std::move(socket), *tls);
                co_await fluxo.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
                co_await atender(fluxo, id);
            } else {
                co_await atender(socket, id);
            }
        } catch (const std::exception&) {
            // O cliente fechou, o aperto de mão TLS falhou ou o servidor está parando.
        }
    }

    asio::awaitable<void> aceitar() {
        for (;;) {
            tcp::socket s = co_await aceitador.async_accept(asio::use_awaitable);
            std::uint64_t id;
            {
                std::lock_guard g(trava);
                // Numbers start at 1 and count TCP connections, before any TLS handshake; one
                // whose handshake fails is counted too.
                id = ++conexoes;
            }
            asio::co_spawn(ctx, conexao(std::move(s), id), asio::detached);
        }
    }
};

// Waits until n responses in total have reached the gate, including any that found it open.
// Returns false if that takes more than 10 seconds.
bool Comporta::esperar_chegadas(std::size_t n) {
    std::unique_lock g(trava_);
    return mudou_.wait_for(g, std::chrono::seconds(10), [&] { return chegadas_ >= n; });
}

// Opens the gate for good. The callbacks are moved out and called after the lock is released, so
// foreign code never runs under it, and a second call finds nothing left to wake.
void Comporta::soltar() {
    std::vector<std::function<void()>> acordar;
    {
        std::lock_guard g(trava_);
        solta_ = true;
        acordar.swap(acordar_);
    }
    for (auto& f : acordar) f();
}

// Counts the arrival, then either stores the callback or returns false to say that no wait is
// needed. Test and storage share one lock with soltar, so a callback is either taken by the
// release or never stored.
bool Comporta::reter(std::function<void()> acordar) {
    std::lock_guard g(trava_);
    ++chegadas_;
    mudou_.notify_all();
    if (solta_) return false;
    acordar_.push_back(std::move(acordar));
    return true;
}

PainelFalso::PainelFalso() : PainelFalso(Opcoes{}) {}

PainelFalso::PainelFalso(Opcoes opcoes) : eu_(std::make_unique<Interno>()) {
    if (opcoes.https) {
        auto [cert, chave] = fazer_certificado();
        certificado_pem_ = cert;
        eu_->tls.emplace(asio::ssl::context::tls_server);
        eu_->tls->use_certificate_chain(asio::buffer(cert));
        eu_->tls->use_private_key(asio::buffer(chave), asio::ssl::context::pem);
    }
    // Port 0 lets the system choose; the real number is read back once the socket is bound.
    tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
    eu_->aceitador.open(local.protocol());
    eu_->aceitador.bind(local);
    eu_->aceitador.listen();
    porta_ = eu_->aceitador.local_endpoint().port();

    // `joana` has neither phone nor second factor and `duplo` has both, so between them they reach
    // both branches of the login and code routes.
    adicionar_usuario({"joana", "s3nha", "joana@exemplo.com.br", "", false, perfil_padrao()});
    adicionar_usuario({"duplo", "s3nha", "duplo@exemplo.com.br", "+5511999991234", true, perfil_padrao()});

    // The accept loop is queued before the thread starts, since run returns at once when there is
    // no work. The socket is already listening, so clients can connect as soon as the constructor
    // returns.
    asio::co_spawn(eu_->ctx, eu_->aceitar(), asio::detached);
    eu_->thread = std::thread([this] { eu_->ctx.run(); });
}

PainelFalso::~PainelFalso() {
    // stop makes run return without finishing pending work. Joining before eu_ is destroyed
    // ensures that the thread no longer touches the suspended coroutines when they are freed.
    eu_->ctx.stop();
    eu_->thread.join();
}

std::string PainelFalso::base_url() const {
    return std::string(eu_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(porta_);
}

void PainelFalso::roteirizar(std::string metodo, std::string caminho, RespostaRoteirizada resposta, int vezes) {
    std::lock_guard g(eu_->trava);
    // Responses for the same route queue up and are used in the order they were added.
    eu_->roteiro[metodo + " " + caminho].emplace_back(std::move(resposta), vezes);
}

std::vector<RequisicaoRecebida> PainelFalso::diario() const {
    std::lock_guard g(eu_->trava);
    return eu_->diario;
}

std::vector<RequisicaoRecebida> PainelFalso::recebidas(std::string_view metodo, std::string_view caminho) const {
    std::lock_guard g(eu_->trava);
    std::vector<RequisicaoRecebida> r;
    // The query is left out of the comparison, so a request for `/a?x=1` is found under `/a`.
    for (const auto& q : eu_->diario)
        if (q.metodo == metodo && q.caminho() == caminho) r.push_back(q);
    return r;
}

std::size_t PainelFalso::conexoes_aceitas() const {
    std::lock_guard g(eu_->trava);
    return eu_->conexoes;
}

void PainelFalso::adicionar_usuario(UsuarioFalso usuario) {
    std::lock_guard g(eu_->trava);
    auto nome = usuario.usuario;
    // An existing user with the same name is replaced. The key was copied out beforehand, because
    // the move empties the argument.
    eu_->usuarios[nome] = std::move(usuario);
}

void PainelFalso::definir_perfil(const std::string& usuario, json perfil) {
    std::lock_guard g(eu_->trava);
    // Throws std::out_of_range for an unknown user instead of creating one.
    eu_->usuarios.at(usuario).perfil = std::move(perfil);
}

json PainelFalso::perfil_padrao() {
    return json{{"habilitado", true},
                {"conexao", json{{"servidor", "pbx.exemplo.com.br"},
                                 {"porta", 5060},
                                 {"sipDominio", "exemplo.com.br"},
                                 {"registroExpiraSeg", 600},
                                 {"transporte", "udp"}}},
                {"ramal", json{{"numero", "1001"}, {"usuario", "1001"}, {"senha", "segredo-sip"}, {"displayName", "Joana"}}},
                {"usuario", json{{"nome", "Joana Silva"}, {"avatarUrl", "https://exemplo.com.br/joana.png"}}}};
}

void PainelFalso::marcar_qr(const std::string& codigo, const std::string& status, const std::string& usuario) {
    std::lock_guard g(eu_->trava);
    // An unknown code is created here, so a test can set the status of a code that was never
    // generated.
    auto& qr = eu_->qrs[codigo];
    qr.status = status;
    qr.usuario = usuario;
}

std::vector<std::string> PainelFalso::tokens_de_acesso() const {
    std::lock_guard g(eu_->trava);
    std::vector<std::string> r;
    // The order is the map's text order, not the order of issue: `acesso-10` comes before
    // `acesso-2`.
    for (const auto& [t, u] : eu_->acesso_para_usuario) r.push_back(t);
    return r;
}

void PainelFalso::definir_contatos(json contatos) {
    std::lock_guard g(eu_->trava);
    eu_->contatos = std::move(contatos);
}

json PainelFalso::chamadas() const {
    std::lock_guard g(eu_->trava);
    // Returns a copy made under the lock, so later requests do not change what the caller holds.
    return eu_->chamadas;
}

}  // namespace brivo::teste
