#pragma once
// Autenticação digest (RFC 3261 §22, RFC 2617, RFC 7616): leitura dos desafios de 401/407,
// cálculo do response (com qop=auth, nc por nonce e cnonce aleatório, ou sem qop) e montagem
// de Authorization / Proxy-Authorization. A senha e o response nunca vão para o log.

#include "nucleo/resultado.hpp"
#include "sip/pilha/mensagem.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::sip::pilha {

enum class AlgoritmoDigest : unsigned char { md5, md5_sess, sha256, sha256_sess };

std::string_view nome_algoritmo(AlgoritmoDigest a);  // "MD5", "MD5-sess", "SHA-256", "SHA-256-sess"
std::optional<AlgoritmoDigest> algoritmo_de_nome(std::string_view nome);  // sem caixa

enum class ErroDigest : unsigned char {
    nao_digest,              // esquema diferente de Digest
    sintaxe,                 // parâmetros malformados
    sem_realm,
    sem_nonce,
    algoritmo_sem_suporte,   // SHA-512-256 e outros
    qop_sem_suporte,         // qop oferecido sem auth nem auth-int
    realm_divergente,        // a credencial fixa um realm e o desafio traz outro
    sem_desafio,             // a resposta não traz WWW-/Proxy-Authenticate utilizável
    fonte_aleatoria,         // o cnonce não pôde ser sorteado
};
std::string_view descrever(ErroDigest e);

/// Um desafio de WWW-Authenticate ou Proxy-Authenticate.
struct DesafioDigest {
    std::string realm;
    std::string nonce;
    std::optional<std::string> opaque;
    bool stale = false;
    std::vector<std::string> qop;           // as opções oferecidas ("auth", "auth-int"), na ordem
    AlgoritmoDigest algoritmo = AlgoritmoDigest::md5;
    bool algoritmo_informado = false;       // o desafio trouxe algorithm=; a resposta repete
    bool proxy = false;                     // veio de Proxy-Authenticate (407)
};

/// Lê o valor de um WWW-Authenticate / Proxy-Authenticate ("Digest realm=…, nonce=…").
nucleo::Resultado<DesafioDigest, ErroDigest> analisar_desafio(std::string_view valor);

/// Os campos de um Authorization / Proxy-Authorization.
struct Autorizacao {
    std::string usuario;
    std::string realm;
    std::string nonce;
    std::string uri;
    std::string response;                   // hexadecimal minúsculo
    std::optional<AlgoritmoDigest> algoritmo;
    std::optional<std::string> cnonce;
    std::optional<std::string> opaque;
    std::optional<std::string> qop;         // "auth" ou "auth-int" (sem aspas na escrita)
    std::uint32_t nc = 0;                   // com qop: escrito como 8 dígitos hexadecimais
};

nucleo::Resultado<Autorizacao, ErroDigest> analisar_autorizacao(std::string_view valor);
/// "Digest username="…", realm="…", …".
std::string escrever(const Autorizacao& a);

/// Entradas do cálculo; com qop vazio é o cálculo de RFC 2069 (sem cnonce e nc).
struct EntradaDigest {
    AlgoritmoDigest algoritmo = AlgoritmoDigest::md5;
    std::string_view usuario;
    std::string_view realm;
    std::string_view senha;
    std::string_view metodo;
    std::string_view uri;
    std::string_view nonce;
    std::string_view cnonce;
    std::uint32_t nc = 0;
    std::string_view qop;    // "", "auth" ou "auth-int"
    std::string_view corpo;  // só para auth-int
};
/// O response em hexadecimal minúsculo (função pura; os vetores das RFCs a testam).
std::string calcular_response(const EntradaDigest& e);

/// Inicia a libgcrypt do SHA-256, uma vez por processo: a primeira chamada lê a configuração do
/// sistema (FIPS, recursos do processador) e passa uma vez pelo resumo, cerca de 1 ms num
/// processo novo. Quem vai responder a um desafio chama antes do primeiro pedido sair, para que
/// esse custo não caia entre o 401 e a resposta. Segura entre threads; devolve false quando a
/// biblioteca recusa (e então todo cálculo falha).
bool preparar_resumos();

/// 16 bytes da fonte aleatória criptográfica em hexadecimal; falha quando a fonte falha.
nucleo::Resultado<std::string> gerar_cnonce();

/// O que a conta informa: usuário e senha; realm vazio = responde ao realm que vier.
struct CredencialDigest {
    std::string usuario;
    std::string senha;
    std::optional<std::string> realm;
};

/// Responde desafios com uma credencial e lembra o nc de cada nonce (RFC 2617 §3.2.2: o nc
/// cresce a cada pedido com o mesmo nonce). Um por registro ou diálogo; não é thread-safe.
class AutenticadorDigest {
public:
    explicit AutenticadorDigest(CredencialDigest credencial);

    /// Monta a autorização de um desafio para o pedido (método, Request-URI, corpo).
    /// Prefere qop=auth; usa auth-int quando é a única oferta; sem qop, o cálculo antigo.
    nucleo::Resultado<Autorizacao, ErroDigest> responder(const DesafioDigest& desafio,
                                                         std::string_view metodo,
                                                         std::string_view uri,
                                                         std::string_view corpo = {});

    const std::string& usuario() const { return credencial_.usuario; }

private:
    CredencialDigest credencial_;
    std::map<std::string, std::uint32_t, std::less<>> nc_por_nonce_;
};

}  // namespace brivo::sip::pilha
