// A libcurl carregada só quando o cliente do painel a usa pela primeira vez. Ligada ao
// executável, ela e as bibliotecas que puxa (TLS do GnuTLS, Kerberos, LDAP, SSH, RTMP, IDN…)
// entravam na memória de todo processo, também no que só registra o ramal e faz chamadas.
//
// Este arquivo define as funções do curl.h que o cliente usa, com os mesmos nomes e assinaturas;
// cada uma repassa à função da biblioteca aberta por dlopen na primeira chamada. Sem a
// biblioteca, as funções de criar devolvem nulo e as demais um erro, como a libcurl faz sem
// memória, e o cliente responde a falha que já responde nesse caso. As definições ficam ocultas
// (visibilidade hidden): o executável não as exporta, e a libcurl nunca resolve as próprias
// funções para estas.
//
// Compila sozinho (fora dos lotes), sem a verificação de tipos do curl.h, que troca
// curl_easy_setopt por uma macro; os nomes entre parênteses não passam pelas macros que sobram.

#include <curl/curl.h>

#include "api/alvo_log_interno.hpp"
#include "diagnostico/log.hpp"
#include "nucleo/biblioteca_tardia.hpp"

#include <cstdarg>

namespace {

/// A biblioteca do pacote libcurl4 do Debian (a ABI 4, a mesma do curl.h do build).
constexpr const char* nome_biblioteca = "libcurl.so.4";

struct Curl {
    bool carregada = false;
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_free) free = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_setopt) multi_setopt = nullptr;
    decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&curl_share_init) share_init = nullptr;
    decltype(&curl_share_cleanup) share_cleanup = nullptr;
    decltype(&curl_share_setopt) share_setopt = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
};

Curl abrir() {
    Curl c;
    using brivo::nucleo::funcao_tardia;
    const brivo::nucleo::FuncaoTardia funcoes[] = {
        funcao_tardia("curl_global_init", c.global_init),
        funcao_tardia("curl_easy_init", c.easy_init),
        funcao_tardia("curl_easy_cleanup", c.easy_cleanup),
        funcao_tardia("curl_easy_setopt", c.easy_setopt),
        funcao_tardia("curl_easy_getinfo", c.easy_getinfo),
        funcao_tardia("curl_easy_strerror", c.easy_strerror),
        funcao_tardia("curl_free", c.free),
        funcao_tardia("curl_multi_init", c.multi_init),
        funcao_tardia("curl_multi_cleanup", c.multi_cleanup),
        funcao_tardia("curl_multi_add_handle", c.multi_add_handle),
        funcao_tardia("curl_multi_remove_handle", c.multi_remove_handle),
        funcao_tardia("curl_multi_perform", c.multi_perform),
        funcao_tardia("curl_multi_poll", c.multi_poll),
        funcao_tardia("curl_multi_info_read", c.multi_info_read),
        funcao_tardia("curl_multi_setopt", c.multi_setopt),
        funcao_tardia("curl_multi_wakeup", c.multi_wakeup),
        funcao_tardia("curl_share_init", c.share_init),
        funcao_tardia("curl_share_cleanup", c.share_cleanup),
        funcao_tardia("curl_share_setopt", c.share_setopt),
        funcao_tardia("curl_slist_append", c.slist_append),
        funcao_tardia("curl_slist_free_all", c.slist_free_all),
        funcao_tardia("curl_url", c.url),
        funcao_tardia("curl_url_cleanup", c.url_cleanup),
        funcao_tardia("curl_url_get", c.url_get),
        funcao_tardia("curl_url_set", c.url_set),
    };
    // A biblioteca fica aberta até o fim do processo: as conexões e as linhas dela vivem em
    // objetos estáticos do cliente.
    auto falha = brivo::nucleo::abrir_biblioteca(nome_biblioteca, funcoes);
    if (!falha)
        c.carregada = true;
    else if (!falha->funcao)
        LOG_ERROR(brivo::api::alvo_log, "[painel] {} indisponível: {}", nome_biblioteca, falha->motivo);
    else
        LOG_ERROR(brivo::api::alvo_log, "[painel] {} sem as funções esperadas", nome_biblioteca);
    return c;
}

/// A biblioteca, aberta na primeira chamada (a inicialização de um estático é segura entre threads).
const Curl& curl() {
    static const Curl c = abrir();
    return c;
}

}  // namespace

#pragma GCC visibility push(hidden)
extern "C" {

CURLcode curl_global_init(long flags) {
    return curl().carregada ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().carregada ? curl().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* h) {
    if (h) curl().easy_cleanup(h);  // um handle só existe com a biblioteca carregada
}

// O terceiro argumento tem o tipo que o número da opção diz (curl.h, CURLOPTTYPE_*): é lido
// com esse tipo e passado adiante com ele.
CURLcode (curl_easy_setopt)(CURL* h, CURLoption opcao, ...) {
    if (!h) return CURLE_BAD_FUNCTION_ARGUMENT;
    std::va_list args;
    va_start(args, opcao);
    CURLcode r;
    if (opcao < CURLOPTTYPE_OBJECTPOINT) r = curl().easy_setopt(h, opcao, va_arg(args, long));
    else if (opcao < CURLOPTTYPE_FUNCTIONPOINT) r = curl().easy_setopt(h, opcao, va_arg(args, void*));
    else if (opcao < CURLOPTTYPE_OFF_T) r = curl().easy_setopt(h, opcao, va_arg(args, void (*)()));
    else if (opcao < CURLOPTTYPE_BLOB) r = curl().easy_setopt(h, opcao, va_arg(args, curl_off_t));
    else r = curl().easy_setopt(h, opcao, va_arg(args, void*));
    va_end(args);
    return r;
}

// Todo CURLINFO recebe um ponteiro para onde escrever.
CURLcode (curl_easy_getinfo)(CURL* h, CURLINFO info, ...) {
    if (!h) return CURLE_BAD_FUNCTION_ARGUMENT;
    std::va_list args;
    va_start(args, info);
    const CURLcode r = curl().easy_getinfo(h, info, va_arg(args, void*));
    va_end(args);
    return r;
}

const char* curl_easy_strerror(CURLcode codigo) {
    return curl().carregada ? curl().easy_strerror(codigo) : "libcurl indisponível";
}

void curl_free(void* p) {
    if (p) curl().free(p);
}

CURLM* curl_multi_init() { return curl().carregada ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* m) { return m ? curl().multi_cleanup(m) : CURLM_BAD_HANDLE; }

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
    return m ? curl().multi_add_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
    return m ? curl().multi_remove_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* m, int* rodando) {
    return m ? curl().multi_perform(m, rodando) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* m, struct curl_waitfd extras[], unsigned int n, int espera_ms, int* prontos) {
    return m ? curl().multi_poll(m, extras, n, espera_ms, prontos) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* restantes) {
    return m ? curl().multi_info_read(m, restantes) : nullptr;
}

// Como em curl_easy_setopt, pelos CURLOPTTYPE_* do número da opção.
CURLMcode (curl_multi_setopt)(CURLM* m, CURLMoption opcao, ...) {
    if (!m) return CURLM_BAD_HANDLE;
    std::va_list args;
    va_start(args, opcao);
    CURLMcode r;
    if (opcao < CURLOPTTYPE_OBJECTPOINT) r = curl().multi_setopt(m, opcao, va_arg(args, long));
    else if (opcao < CURLOPTTYPE_FUNCTIONPOINT) r = curl().multi_setopt(m, opcao, va_arg(args, void*));
    else if (opcao < CURLOPTTYPE_OFF_T) r = curl().multi_setopt(m, opcao, va_arg(args, void (*)()));
    else r = curl().multi_setopt(m, opcao, va_arg(args, curl_off_t));
    va_end(args);
    return r;
}

CURLMcode curl_multi_wakeup(CURLM* m) { return m ? curl().multi_wakeup(m) : CURLM_BAD_HANDLE; }

CURLSH* curl_share_init() { return curl().carregada ? curl().share_init() : nullptr; }

CURLSHcode curl_share_cleanup(CURLSH* s) { return s ? curl().share_cleanup(s) : CURLSHE_INVALID; }

// SHARE e UNSHARE levam um long; as funções de trava, ponteiros de função; USERDATA, um ponteiro.
CURLSHcode (curl_share_setopt)(CURLSH* s, CURLSHoption opcao, ...) {
    if (!s) return CURLSHE_INVALID;
    std::va_list args;
    va_start(args, opcao);
    CURLSHcode r;
    if (opcao == CURLSHOPT_SHARE || opcao == CURLSHOPT_UNSHARE) r = curl().share_setopt(s, opcao, va_arg(args, long));
    else if (opcao == CURLSHOPT_LOCKFUNC || opcao == CURLSHOPT_UNLOCKFUNC)
        r = curl().share_setopt(s, opcao, va_arg(args, void (*)()));
    else r = curl().share_setopt(s, opcao, va_arg(args, void*));
    va_end(args);
    return r;
}

struct curl_slist* curl_slist_append(struct curl_slist* lista, const char* texto) {
    return curl().carregada ? curl().slist_append(lista, texto) : nullptr;
}

void curl_slist_free_all(struct curl_slist* lista) {
    if (lista) curl().slist_free_all(lista);
}

CURLU* curl_url() { return curl().carregada ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* u) {
    if (u) curl().url_cleanup(u);
}

CURLUcode curl_url_get(CURLU* u, CURLUPart parte, char** valor, unsigned int flags) {
    return u ? curl().url_get(u, parte, valor, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* u, CURLUPart parte, const char* valor, unsigned int flags) {
    return u ? curl().url_set(u, parte, valor, flags) : CURLUE_BAD_HANDLE;
}

}  // extern "C"
#pragma GCC visibility pop
