/*
 * Maps transport errors and HTTP statuses to the phrases shown when a panel request fails.
 * traduzir_erro_http picks by error type and falls back on motivo_erro_http, which picks by cause
 * and then by libcurl number. The status functions serve the other case, where a response did
 * arrive. Nothing here keeps state.
 */
#include "api/erros_http.hpp"

#include <fmt/format.h>

namespace brivo::api {

// The result completes a sentence, hence lower case and no final period. The switch has no
// default, so a compiler with -Wswitch enabled can point out a newly added cause that lacks a
// phrase.
std::string motivo_erro_http(const ErroHttp& erro) {
    switch (erro.causa) {
        case CausaErroHttp::nome: return "o nome do servidor não foi encontrado";
        case CausaErroHttp::nome_proxy: return "o nome do proxy não foi encontrado";
        case CausaErroHttp::recusada: return "a conexão com o servidor foi recusada";
        case CausaErroHttp::proxy: return "o proxy recusou a conexão";
        case CausaErroHttp::certificado: return "o certificado do servidor não é confiável";
        case CausaErroHttp::tls: return "a conexão segura (TLS) não se estabeleceu";
        case CausaErroHttp::prazo: return "o prazo da requisição venceu";
        case CausaErroHttp::parada: return "a transferência parou de avançar";
        case CausaErroHttp::grande_demais: return "a resposta passou do tamanho permitido";
        case CausaErroHttp::protocolo: return "o endereço usa um protocolo não permitido";
        case CausaErroHttp::sem_resposta: return "o servidor fechou a conexão sem responder";
        case CausaErroHttp::interrompida: return "a conexão caiu no meio da transferência";
        case CausaErroHttp::redirecionamentos: return "redirecionamentos demais";
        case CausaErroHttp::outra_origem: return "o redirecionamento levaria o corpo do pedido a outro servidor";
        case CausaErroHttp::receptor: return "a transferência foi interrompida por quem a recebia";
        case CausaErroHttp::cancelada: return "a requisição foi cancelada";
        case CausaErroHttp::interna: return "a transferência não pôde começar";
        // The one cause whose text comes from the error itself: whoever fills descricao must write
        // it to fit after a colon, like the phrases here.
        case CausaErroHttp::endereco: return erro.descricao;
        case CausaErroHttp::url_invalida: return "o endereço é inválido";
        // Leaves the switch to try the libcurl number; a value outside the enumerators would also
        // end up there.
        case CausaErroHttp::outra: break;
    }
    // Zero is CURLE_OK in libcurl, so it names no error and gets the generic text. With causa
    // outra, code 23 gives "erro 23 da libcurl".
    if (erro.codigo_curl != 0) return fmt::format("erro {} da libcurl", erro.codigo_curl);
    return "falha desconhecida";
}

// The type outranks the cause: for tempo_esgotado and conexao the fixed phrase is returned and
// causa is not consulted, so a refused connection classified as conexao does not mention the
// refusal.
std::string traduzir_erro_http(const ErroHttp& erro) {
    switch (erro.tipo) {
        case TipoErroHttp::tempo_esgotado:
            return std::string(texto_tempo_esgotado);
        case TipoErroHttp::conexao:
            return std::string(texto_sem_conexao);
        // Types without a phrase of their own go on to the cause. For example, outro with
        // redirecionamentos gives "Falha de comunicação com a API: redirecionamentos demais".
        case TipoErroHttp::outro:
            break;
    }
    // The text is taken as an argument, not as a format, so braces inside it come out unchanged.
    return fmt::format("Falha de comunicação com a API: {}", motivo_erro_http(erro));
}

// The returned views point to string literals, which live as long as the program, so callers may
// keep them without copying.
std::string_view frase_status_http(std::uint16_t status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // Covers gaps inside the known ranges as well as numbers outside them: 299 and 599 both
        // end here. The caller still gets text, never an empty view.
        default: return "<unknown status code>";
    }
}

// The number is printed even when the phrase is unknown: 599 gives "A API respondeu 599 <unknown
// status code>."
std::string texto_status_inesperado(std::uint16_t status) {
    return fmt::format("A API respondeu {} {}.", status, frase_status_http(status));
}

// descricao is copied into the result, so the view need only be valid during the call.
std::string texto_falha_preparar(std::string_view descricao) {
    return fmt::format("Não foi possível preparar a conexão: {}", descricao);
}

}  // namespace brivo::api
