/*
 * Turns the end of an outgoing INVITE into one of two decisions: start media with the received
 * SDP, or end the attempt with a phrase in Portuguese. The checks run in order: stack error,
 * missing response, status, then body. Errors carry only text, so they are matched by fragments,
 * while final statuses go through a fixed table. Nothing here sends a BYE; the caller does that,
 * guided in part by the returned flag.
 */
#include "sip/chamada/desfecho_convite.hpp"

#include "api/texto.hpp"
#include "diagnostico/log.hpp"
#include "diagnostico/utf8_log.hpp"
#include "sip/alvos_log.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace brivo::sip {

// Codes that share a phrase fall through together, so 486 and 600 both say the line is busy. An
// unlisted code keeps its number in the text, as 505 does, so it can still be reported.
std::string traduzir_status_chamada(std::uint16_t status) {
    switch (status) {
        case 400: return "A central considerou o número inválido.";
        case 401:
        case 407: return "A central pediu autenticação e recusou a credencial do ramal.";
        case 402:
        case 403: return "A central recusou a chamada para esse número. Verifique as permissões do ramal.";
        case 404:
        case 410:
        case 604: return "Número não encontrado na central.";
        case 406:
        case 415:
        case 488:
        case 606: return "A central não aceitou o formato de áudio da chamada.";
        case 408:
        case 504: return "A central não respondeu à chamada a tempo.";
        case 480: return "O destino está indisponível no momento.";
        case 482:
        case 483: return "A central encontrou um erro de roteamento para esse número.";
        case 484: return "O número está incompleto.";
        case 486:
        case 600: return "A linha está ocupada.";
        case 487: return "A chamada foi cancelada.";
        case 500:
        case 502:
        case 503: return "Central indisponível no momento.";
        case 603: return "A chamada foi recusada.";
        default: return "A central recusou a chamada com o código " + std::to_string(status) + ".";
    }
}

std::string traduzir_erro_chamada(std::string_view texto) {
    struct Regra {
        std::array<std::string_view, 4> trechos;
        std::string_view frase;
    };
    // The first matching rule wins, so order matters: "connection timed out" gives the timeout
    // phrase, not the connection one. Fragments must be lowercase, because they are searched in
    // lowered text.
    static constexpr std::array<Regra, 4> regras{{
        {{"408", "request timeout", "timeout", "timed out"}, "A central não respondeu à chamada a tempo."},
        {{"cancel"}, "A chamada foi cancelada."},
        {{"transport", "connection", "conexão", "closed"}, "A conexão com a central caiu durante a chamada."},
        {{"auth", "credencial"}, "A central recusou a autenticação da chamada."},
    }};
    const std::string minusculo = api::minusculas_ascii(texto);
    for (const auto& regra : regras) {
        // Rules with fewer than four fragments are padded with empty views. An empty fragment is
        // found in any string, so without the check the cancel rule would catch every text that
        // reaches it.
        const bool casa = std::any_of(regra.trechos.begin(), regra.trechos.end(), [&](std::string_view t) {
            return !t.empty() && minusculo.find(t) != std::string::npos;
        });
        if (casa) return std::string(regra.frase);
    }
    return "Não foi possível completar a chamada.";
}

DecisaoDesfecho decidir_desfecho_convite(
    std::string_view numero, const nucleo::Resultado<std::optional<pilha::Mensagem>, pilha::ErroSip>& desfecho) {
    if (!desfecho) {
        const std::string descricao = desfecho.erro().exibir();
        LOG_WARN(alvo_log::chamada, "[sip <] erro de sinalização no INVITE para {}: {}", numero, descricao);
        return EncerrarTentativa{traduzir_erro_chamada(descricao)};
    }
    // Success with an empty optional means no final response came, so there is no status to
    // translate.
    if (!*desfecho) return EncerrarTentativa{"A central não respondeu à chamada."};

    const pilha::Mensagem& resposta = **desfecho;
    const std::string razao = resposta.razao.empty() ? std::string(pilha::frase_padrao(resposta.status)) : resposta.razao;
    LOG_INFO(alvo_log::chamada, "[sip <] resposta final do INVITE para {}: {} {}", numero, resposta.status, razao);
    // Other 2xx codes also stop here with desligar false; for them aguardar_resposta_convite looks
    // at the dialog phase to decide on the BYE.
    if (resposta.status != 200) return EncerrarTentativa{traduzir_status_chamada(resposta.status)};

    // UTF-8 inválido vira U+FFFD: o corpo segue como texto para o log e para a mídia.
    std::string sdp = diagnostico::sanear_utf8(resposta.corpo, std::numeric_limits<std::size_t>::max());
    LOG_DEBUG(alvo_log::chamada, "[sip <] SDP recebido no 200 OK de {}:\n{}", numero, sdp);
    // The 200 has already established the dialog, so desligar is true and the caller must hang up.
    if (api::em_branco(sdp)) return EncerrarTentativa{"A central atendeu mas não informou como enviar o áudio.", true};
    return IniciarMidia{std::move(sdp)};
}

EncerrarTentativa falha_tarefa_convite(std::string_view numero, std::string_view descricao) {
    LOG_WARN(alvo_log::chamada, "[sip <] a tarefa do INVITE para {} falhou: {}", numero, descricao);
    return EncerrarTentativa{traduzir_erro_chamada(descricao)};
}

}  // namespace brivo::sip
