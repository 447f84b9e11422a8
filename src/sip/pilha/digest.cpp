/*
 * Reads digest challenges and authorizations, computes the response and builds the header value
 * that carries it. Both readers go through ler_auth_params and then apply their own required
 * fields. AutenticadorDigest::responder chooses the qop, draws a cnonce, advances the count of the
 * nonce and passes it all to calcular_response, which depends only on its input and the hash
 * functions. The count per nonce is what changes between one answer and the next, so a retry has
 * to go through the same object.
 */
#include "sip/pilha/digest.hpp"

#include "nucleo/aleatorio.hpp"

#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/lexico_interno.hpp"
#include "sip/pilha/md5.hpp"
#include "sip/pilha/parametros.hpp"

#include <fmt/format.h>
#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace brivo::sip::pilha {

using namespace lexico;

std::string_view nome_algoritmo(AlgoritmoDigest a) {
    switch (a) {
        case AlgoritmoDigest::md5: return "MD5";
        case AlgoritmoDigest::md5_sess: return "MD5-sess";
        case AlgoritmoDigest::sha256: return "SHA-256";
        case AlgoritmoDigest::sha256_sess: return "SHA-256-sess";
    }
    return "MD5";
}

std::optional<AlgoritmoDigest> algoritmo_de_nome(std::string_view nome) {
    // Compares against the names nome_algoritmo writes, so the two directions cannot drift apart;
    // "sha-256" finds sha256, while "SHA-512-256" matches nothing and gives nullopt. A new
    // algorithm has to be added to this list as well as to the enum.
    for (auto a : {AlgoritmoDigest::md5, AlgoritmoDigest::md5_sess, AlgoritmoDigest::sha256, AlgoritmoDigest::sha256_sess})
        if (iguais_sem_caixa(nome, nome_algoritmo(a))) return a;
    return std::nullopt;
}

std::string_view descrever(ErroDigest e) {
    switch (e) {
        case ErroDigest::nao_digest: return "desafio não é Digest";
        case ErroDigest::sintaxe: return "desafio Digest malformado";
        case ErroDigest::sem_realm: return "desafio Digest sem realm";
        case ErroDigest::sem_nonce: return "desafio Digest sem nonce";
        case ErroDigest::algoritmo_sem_suporte: return "algoritmo de digest sem suporte";
        case ErroDigest::qop_sem_suporte: return "qop de digest sem suporte";
        case ErroDigest::realm_divergente: return "realm do desafio diferente do da credencial";
        case ErroDigest::sem_desafio: return "resposta sem desafio de autenticação utilizável";
        case ErroDigest::fonte_aleatoria: return nucleo::erro_fonte_aleatoria;
    }
    return "falha no digest";
}

namespace {

/// "Digest a=b, c="d"": confere o esquema e devolve os parâmetros com as aspas tiradas.
nucleo::Resultado<Parametros, ErroDigest> ler_auth_params(std::string_view valor) {
    auto s = aparar(valor);
    auto esquema = ler_token(s);
    if (!iguais_sem_caixa(esquema, "Digest")) return nucleo::falha(ErroDigest::nao_digest);
    // A space has to follow the scheme when anything comes after it, so "Digest=x" is a syntax
    // error and not a parameter.
    if (!s.empty() && !eh_espaco(s.front())) return nucleo::falha(ErroDigest::sintaxe);
    Parametros ps;
    for (auto item : dividir_lista(s)) {
        auto nome = ler_token(item);
        pular_espacos(item);
        // Spaces are accepted on both sides of the equals sign: this skip covers the left and the
        // trim below covers the right.
        if (nome.empty() || item.empty() || item.front() != '=') return nucleo::falha(ErroDigest::sintaxe);
        item.remove_prefix(1);
        item = aparar(item);
        if (!item.empty() && item.front() == '"') {
            auto sem = tirar_aspas(item);
            if (!sem) return nucleo::falha(ErroDigest::sintaxe);
            ps.push_back({std::string(nome), std::move(*sem)});
        } else {
            // Only a quoted value can be empty or hold characters outside a token; "nc=" with
            // nothing after it is a syntax error.
            if (item.empty() || !eh_token(item)) return nucleo::falha(ErroDigest::sintaxe);
            ps.push_back({std::string(nome), std::string(item)});
        }
    }
    return ps;
}

std::string hex(const unsigned char* dados, std::size_t n) { return nucleo::hex_minusculo(dados, n); }

bool resumir(int algoritmo, std::string_view texto, unsigned char* saida) {
    // The libgcrypt buffer has a non-const pointer even for input, hence the const_cast; the hash
    // only reads the text. The caller provides room for the whole digest, 32 bytes for SHA-256.
    gcry_buffer_t entrada{};
    entrada.data = const_cast<char*>(texto.data());
    entrada.len = texto.size();
    return ::gcry_md_hash_buffers(algoritmo, 0, saida, &entrada, 1) == 0;
}

// O MD5, que quase toda central pede, é nosso: pela libgcrypt cada resumo abria e fechava um
// contexto, e os três de uma resposta a um desafio eram um décimo do tempo dela. O SHA-256 vem
// da libgcrypt, que a libsystemd (pela libpulse) já traz ao processo: a libcrypto do OpenSSL,
// bem maior, só entra quando uma conexão TLS a pede.
std::string resumo(AlgoritmoDigest a, std::string_view texto) {
    // The sess variants use the same hash as the plain ones; what differs is the HA1, which
    // calcular_response handles.
    if (a == AlgoritmoDigest::md5 || a == AlgoritmoDigest::md5_sess) {
        const auto r = md5(texto);
        return hex(r.data(), r.size());
    }
    std::array<unsigned char, 32> saida{};
    // Preparation comes first in the condition, so a caller that never called preparar_resumos
    // still finds the library started. A failure is thrown, and so leaves calcular_response and
    // responder as an exception, not as an ErroDigest.
    if (!preparar_resumos() || !resumir(GCRY_MD_SHA256, texto, saida.data()))
        throw std::runtime_error("o resumo do digest falhou");
    return hex(saida.data(), saida.size());
}

bool eh_sess(AlgoritmoDigest a) { return a == AlgoritmoDigest::md5_sess || a == AlgoritmoDigest::sha256_sess; }

}  // namespace

bool preparar_resumos() {
    // A estática local serializa as threads: quem chegar durante a iniciação espera por ela.
    // Um resumo já traz ao processo as páginas do código dele.
    static const bool pronta = [] {
        // This call also initialises libgcrypt, so it has to precede the first hash. It returns
        // null when the loaded library is older than the header this was compiled with.
        if (!::gcry_check_version(GCRYPT_VERSION)) return false;
        std::array<unsigned char, 32> saida{};
        // The digest itself is discarded and only success counts. The outcome stays in the static,
        // so a failure is remembered and not tried again.
        return resumir(GCRY_MD_SHA256, {}, saida.data());
    }();
    return pronta;
}

nucleo::Resultado<DesafioDigest, ErroDigest> analisar_desafio(std::string_view valor) {
    auto ps = ler_auth_params(valor);
    if (!ps) return nucleo::falha(ps.erro());
    DesafioDigest d;
    auto realm = valor_parametro(*ps, "realm");
    // A realm only has to be present and may be empty, whereas the nonce below must also have
    // text.
    if (!realm) return nucleo::falha(ErroDigest::sem_realm);
    auto nonce = valor_parametro(*ps, "nonce");
    if (!nonce || nonce->empty()) return nucleo::falha(ErroDigest::sem_nonce);
    d.realm = std::string(*realm);
    d.nonce = std::string(*nonce);
    if (auto o = valor_parametro(*ps, "opaque")) d.opaque = std::string(*o);
    if (auto st = valor_parametro(*ps, "stale")) d.stale = iguais_sem_caixa(*st, "true");
    // Without the parameter the algorithm stays at MD5 and algoritmo_informado stays false, which
    // keeps responder from sending back an algorithm the challenge did not name.
    if (auto a = valor_parametro(*ps, "algorithm")) {
        auto alg = algoritmo_de_nome(*a);
        if (!alg) return nucleo::falha(ErroDigest::algoritmo_sem_suporte);
        d.algoritmo = *alg;
        d.algoritmo_informado = true;
    }
    // The options are kept unfiltered and in order; an unsupported qop is refused only in
    // responder.
    if (auto q = valor_parametro(*ps, "qop"))
        for (auto opcao : dividir_lista(*q)) d.qop.emplace_back(opcao);
    // The proxy field is still false here, because the value does not tell which header it came
    // from; marking it is left to the caller.
    return d;
}

nucleo::Resultado<Autorizacao, ErroDigest> analisar_autorizacao(std::string_view valor) {
    auto ps = ler_auth_params(valor);
    if (!ps) return nucleo::falha(ps.erro());
    Autorizacao a;
    // A missing field becomes empty text, so an absent username, uri or response does not fail the
    // reading.
    auto campo = [&](std::string_view nome) { return std::string(valor_parametro(*ps, nome).value_or("")); };
    a.usuario = campo("username");
    a.realm = campo("realm");
    a.nonce = campo("nonce");
    a.uri = campo("uri");
    a.response = campo("response");
    // Tested by presence, since campo makes a missing realm and an empty one look alike.
    if (!tem_parametro(*ps, "realm")) return nucleo::falha(ErroDigest::sem_realm);
    if (a.nonce.empty()) return nucleo::falha(ErroDigest::sem_nonce);
    if (auto alg = valor_parametro(*ps, "algorithm")) {
        a.algoritmo = algoritmo_de_nome(*alg);
        if (!a.algoritmo) return nucleo::falha(ErroDigest::algoritmo_sem_suporte);
    }
    if (auto v = valor_parametro(*ps, "cnonce")) a.cnonce = std::string(*v);
    if (auto v = valor_parametro(*ps, "opaque")) a.opaque = std::string(*v);
    if (auto v = valor_parametro(*ps, "qop")) a.qop = std::string(*v);
    if (auto v = valor_parametro(*ps, "nc")) {
        // Exactly eight hexadecimal digits fill 32 bits, so the sum below cannot overflow:
        // "0000001f" gives 1 * 16 + 15 = 31.
        if (v->size() != 8) return nucleo::falha(ErroDigest::sintaxe);
        std::uint32_t nc = 0;
        for (char c : *v) {
            if (!eh_hex(c)) return nucleo::falha(ErroDigest::sintaxe);
            nc = nc * 16 + static_cast<std::uint32_t>(valor_hex(c));
        }
        a.nc = nc;
    }
    return a;
}

std::string escrever(const Autorizacao& a) {
    std::string s = fmt::format("Digest username={}, realm={}, nonce={}, uri={}, response={}", entre_aspas(a.usuario),
                                entre_aspas(a.realm), entre_aspas(a.nonce), entre_aspas(a.uri), entre_aspas(a.response));
    if (a.algoritmo) fmt::format_to(std::back_inserter(s), ", algorithm={}", nome_algoritmo(*a.algoritmo));
    if (a.cnonce) fmt::format_to(std::back_inserter(s), ", cnonce={}", entre_aspas(*a.cnonce));
    if (a.opaque) fmt::format_to(std::back_inserter(s), ", opaque={}", entre_aspas(*a.opaque));
    // qop and nc go without quotes, and nc is written only along with qop; a count of 31 comes out
    // as 0000001f.
    if (a.qop) fmt::format_to(std::back_inserter(s), ", qop={}, nc={:08x}", *a.qop, a.nc);
    return s;
}

std::string calcular_response(const EntradaDigest& e) {
    auto ha1 = resumo(e.algoritmo, fmt::format("{}:{}:{}", e.usuario, e.realm, e.senha));
    // The sess variants hash again over the hexadecimal text of the first HA1, not over its raw
    // bytes, and so need the cnonce even without qop.
    if (eh_sess(e.algoritmo)) ha1 = resumo(e.algoritmo, fmt::format("{}:{}:{}", ha1, e.nonce, e.cnonce));
    auto a2 = e.qop == "auth-int" ? fmt::format("{}:{}:{}", e.metodo, e.uri, resumo(e.algoritmo, e.corpo))
                                  : fmt::format("{}:{}", e.metodo, e.uri);
    auto ha2 = resumo(e.algoritmo, a2);
    if (e.qop.empty()) return resumo(e.algoritmo, fmt::format("{}:{}:{}", ha1, e.nonce, ha2));
    // The nc enters the hash in the same eight-digit form that escrever sends; if the two formats
    // differed, the server would compute another response.
    return resumo(e.algoritmo, fmt::format("{}:{}:{:08x}:{}:{}:{}", ha1, e.nonce, e.nc, e.cnonce, e.qop, ha2));
}

nucleo::Resultado<std::string> gerar_cnonce() { return nucleo::sortear_hex(16); }

AutenticadorDigest::AutenticadorDigest(CredencialDigest credencial) : credencial_(std::move(credencial)) {}

nucleo::Resultado<Autorizacao, ErroDigest> AutenticadorDigest::responder(const DesafioDigest& desafio,
                                                                         std::string_view metodo, std::string_view uri,
                                                                         std::string_view corpo) {
    // An absent or empty realm in the credential accepts whatever comes; otherwise the comparison
    // is exact, including case. Refusing here spends neither a cnonce nor a count.
    if (credencial_.realm && !credencial_.realm->empty() && *credencial_.realm != desafio.realm)
        return nucleo::falha(ErroDigest::realm_divergente);
    // Points to the literals below and not to the offered text, so an offer of "AUTH" becomes
    // "auth", the spelling calcular_response compares against. The two passes make auth win in any
    // order: "auth-int, auth" still gives auth. Empty means that no qop was offered.
    std::string_view qop;
    if (!desafio.qop.empty()) {
        for (const auto& q : desafio.qop)
            if (iguais_sem_caixa(q, "auth")) qop = "auth";
        if (qop.empty())
            for (const auto& q : desafio.qop)
                if (iguais_sem_caixa(q, "auth-int")) qop = "auth-int";
        if (qop.empty()) return nucleo::falha(ErroDigest::qop_sem_suporte);
    }
    Autorizacao a;
    a.usuario = credencial_.usuario;
    a.realm = desafio.realm;
    a.nonce = desafio.nonce;
    a.uri = std::string(uri);
    a.opaque = desafio.opaque;
    if (desafio.algoritmo_informado) a.algoritmo = desafio.algoritmo;
    if (!qop.empty() || eh_sess(desafio.algoritmo)) {
        auto cnonce = gerar_cnonce();
        // Leaves before the count is touched, so a failed draw does not skip a number for this
        // nonce.
        if (!cnonce) return nucleo::falha(ErroDigest::fonte_aleatoria);
        a.cnonce = std::move(*cnonce);
    }
    if (!qop.empty()) {
        a.qop = std::string(qop);
        // RFC 2617 §3.2.2: nc conta os pedidos feitos com este nonce; um nonce novo recomeça em 1.
        // Nonces velhos não voltam: a tabela só guarda os últimos.
        if (nc_por_nonce_.size() >= 16 && !nc_por_nonce_.contains(desafio.nonce)) nc_por_nonce_.clear();
        // An existing entry is left as it is, so the first answer to a nonce carries 1 and the
        // next one 2.
        auto it = nc_por_nonce_.try_emplace(desafio.nonce, 0).first;
        a.nc = ++it->second;
    }
    // The values follow the field order of EntradaDigest, and most are string_view, so two swapped
    // neighbours would still compile. The text from value_or is a temporary that lasts until the
    // end of this statement; keeping the struct in a variable would leave its cnonce dangling.
    a.response = calcular_response({desafio.algoritmo, credencial_.usuario, desafio.realm, credencial_.senha, metodo,
                                    uri, desafio.nonce, a.cnonce.value_or(""), a.nc, qop, corpo});
    return a;
}

}  // namespace brivo::sip::pilha
