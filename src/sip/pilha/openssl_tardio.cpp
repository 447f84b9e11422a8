// A libssl e a libcrypto abertas por dlopen na primeira conexão TLS. Ligadas ao executável, elas
// entravam em todo processo (a libcrypto sozinha reloca quase meio mega de tabelas ao carregar),
// também no que só registra por UDP e faz chamadas; os resumos do digest são nossos (MD5) ou da
// libgcrypt (SHA-256) e os números aleatórios vêm do getrandom.
//
// Quem chama o OpenSSL aqui é sobretudo o Asio (asio/ssl), por nomes fixos. Por isso cada função
// usada ganha um trampolim com o nome dela: um salto pela vaga da função, sem tocar nos
// registradores dos argumentos, o que dispensa escrever as assinaturas. A vaga começa apontando
// para `Primeira<tipo da função>`, com a assinatura tirada do próprio cabeçalho (decltype), que
// abre a biblioteca, preenche todas as vagas e repassa a chamada. Os trampolins são ocultos: o
// executável não os exporta, e a libssl nunca resolve as próprias funções para eles. Com a
// biblioteca carregada, um trampolim custa um salto indireto.

#include "sip/pilha/openssl_tardio.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/biblioteca_tardia.hpp"
#include "sip/pilha/endpoint_interno.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <atomic>
#include <mutex>
#include <type_traits>

// As funções do OpenSSL que o programa chama. CARREGA: a primeira chamada abre a biblioteca.
// SO_CARREGADA: sem a biblioteca aberta a chamada não faz nada (o Asio descarrega os módulos de
// configuração ao sair, mesmo num processo que nunca usou TLS).
#define BRIVO_OPENSSL_FUNCOES(CARREGA, SO_CARREGADA)                                                   \
    CARREGA(BIO_ctrl) CARREGA(BIO_ctrl_pending) CARREGA(BIO_free) CARREGA(BIO_new_bio_pair)              \
    CARREGA(BIO_read) CARREGA(BIO_write) SO_CARREGADA(CONF_modules_unload) CARREGA(ERR_clear_error)      \
    CARREGA(ERR_get_error) CARREGA(ERR_lib_error_string) CARREGA(ERR_reason_error_string)                \
    CARREGA(EVP_Digest) CARREGA(EVP_DigestVerify) CARREGA(EVP_DigestVerifyInit) CARREGA(EVP_MD_CTX_free) \
    CARREGA(EVP_MD_CTX_new) CARREGA(EVP_PKEY_free) CARREGA(EVP_PKEY_new_raw_public_key)                  \
    CARREGA(EVP_blake2b512) CARREGA(SSL_CTX_ctrl) CARREGA(SSL_CTX_free)                                  \
    CARREGA(SSL_CTX_get_default_passwd_cb_userdata) CARREGA(SSL_CTX_get_ex_data)                         \
    CARREGA(SSL_CTX_get_verify_callback) CARREGA(SSL_CTX_load_verify_locations) CARREGA(SSL_CTX_new)     \
    CARREGA(SSL_CTX_set_default_passwd_cb_userdata) CARREGA(SSL_CTX_set_default_verify_paths)            \
    CARREGA(SSL_CTX_set_ex_data) CARREGA(SSL_CTX_set_options) CARREGA(SSL_CTX_set_verify)                \
    CARREGA(SSL_accept) CARREGA(SSL_connect) CARREGA(SSL_ctrl) CARREGA(SSL_free) CARREGA(SSL_get0_param) \
    CARREGA(SSL_get_error) CARREGA(SSL_get_ex_data) CARREGA(SSL_get_shutdown)                            \
    CARREGA(SSL_get_verify_result) CARREGA(SSL_new) CARREGA(SSL_read) CARREGA(SSL_set_bio)               \
    CARREGA(SSL_set_ex_data) CARREGA(SSL_write) CARREGA(TLS_client_method) CARREGA(TLS_method)           \
    CARREGA(TLS_server_method) CARREGA(X509_VERIFY_PARAM_set1_host) CARREGA(X509_VERIFY_PARAM_set1_ip_asc) \
    CARREGA(X509_VERIFY_PARAM_set_hostflags) CARREGA(X509_verify_cert_error_string)

// A LTO do GCC renomearia uma vaga que só o assembly usa; o clang não tem o atributo (nem essa LTO).
#if defined(__clang__)
#define BRIVO_VISIVEL_NA_LTO
#else
#define BRIVO_VISIVEL_NA_LTO externally_visible,
#endif

#if defined(__x86_64__)
#define BRIVO_SALTO_PELA_VAGA(nome) "\tjmp *brivo_vaga_openssl_" #nome "(%rip)\n"
#elif defined(__aarch64__)
#define BRIVO_SALTO_PELA_VAGA(nome)                                                                    \
    "\tadrp x16, brivo_vaga_openssl_" #nome "\n"                                                       \
    "\tldr x16, [x16, :lo12:brivo_vaga_openssl_" #nome "]\n"                                           \
    "\tbr x16\n"
#else
#error "trampolins do OpenSSL sem versão para esta arquitetura"
#endif

namespace {

using brivo::sip::pilha::alvo_log;

/// A libssl.so.3 do Debian traz a libcrypto.so.3 como dependência; o dlsym no identificador dela
/// acha as funções das duas.
constexpr const char* nome_biblioteca = "libssl.so.3";

bool abrir_e_preencher();

std::once_flag g_uma_vez;
std::atomic<bool> g_carregada{false};

bool carregar() {
    std::call_once(g_uma_vez, [] { g_carregada.store(abrir_e_preencher(), std::memory_order_release); });
    return g_carregada.load(std::memory_order_acquire);
}

template <class F>
struct Primeira;

template <class R, class... A>
struct Primeira<R(A...)> {
    template <R (**Vaga)(A...), bool Carrega>
    static R chamar(A... a) {
        if (Carrega ? carregar() : g_carregada.load(std::memory_order_acquire))
            return std::atomic_ref(*Vaga).load(std::memory_order_acquire)(a...);
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

}  // namespace

// Uma vaga (o endereço de agora) e um trampolim por função. As vagas valem desde o carregamento do
// executável (constinit: nada de inicialização dinâmica que uma chamada durante a partida
// encontrasse por fazer), têm nome C para o assembly as achar e não saem do objeto (`used`).
#define BRIVO_VAGA(nome, carrega)                                                                      \
    extern "C" {                                                                                       \
    __attribute__((BRIVO_VISIVEL_NA_LTO visibility("hidden"), used)) constinit decltype(&::nome)        \
        brivo_vaga_openssl_##nome = &Primeira<decltype(::nome)>::chamar<&brivo_vaga_openssl_##nome, carrega>; \
    }                                                                                                  \
    asm(".pushsection .text.brivo_openssl_" #nome ",\"ax\",@progbits\n"                                \
        ".globl " #nome "\n.hidden " #nome "\n.type " #nome ",@function\n.p2align 4\n" #nome ":\n"      \
        BRIVO_SALTO_PELA_VAGA(nome) ".size " #nome ", .-" #nome "\n.popsection\n");
#define BRIVO_VAGA_CARREGA(nome) BRIVO_VAGA(nome, true)
#define BRIVO_VAGA_SO_CARREGADA(nome) BRIVO_VAGA(nome, false)
BRIVO_OPENSSL_FUNCOES(BRIVO_VAGA_CARREGA, BRIVO_VAGA_SO_CARREGADA)

namespace {

// A vaga de cada trampolim recebe o endereço com release: quem a lê (um trampolim noutra thread)
// pode já estar saltando por ela.
#define BRIVO_FUNCAO(nome)                                                                             \
    brivo::nucleo::FuncaoTardia{#nome, nullptr, [](void*, void* endereco) {                            \
                                    std::atomic_ref(brivo_vaga_openssl_##nome)                         \
                                        .store(reinterpret_cast<decltype(&::nome)>(endereco),          \
                                               std::memory_order_release);                             \
                                }},
constexpr std::array funcoes{BRIVO_OPENSSL_FUNCOES(BRIVO_FUNCAO, BRIVO_FUNCAO)};

bool abrir_e_preencher() {
    // Todas as funções antes de trocar qualquer vaga (o carregador só guarda com todas achadas):
    // com uma faltando, nenhuma vaga sai da primeira chamada (que então devolve a falha), e nenhum
    // trampolim salta para o nada. A biblioteca fica aberta até o fim do processo.
    auto falha = brivo::nucleo::abrir_biblioteca(nome_biblioteca, funcoes);
    if (!falha) return true;
    if (!falha->funcao)
        LOG_ERROR(alvo_log, "[tls] {} indisponível: {}", nome_biblioteca, falha->motivo);
    else
        LOG_ERROR(alvo_log, "[tls] {} sem a função {}", nome_biblioteca, falha->funcao);
    return false;
}

}  // namespace

namespace brivo::sip::pilha {

bool carregar_openssl() { return carregar(); }

}  // namespace brivo::sip::pilha
