/*
 * Assembles and checks the addresses, SDP body and credential of an INVITE, writes them to the
 * log, and turns a typed transfer destination into a SIP URI. Nothing is sent from here. Both
 * address builders join the text to a domain and leave the final verdict to the URI parser, whose
 * error is wrapped in a sentence for the user.
 */
#include "sip/chamada/convite.hpp"

#include "api/texto.hpp"
#include "diagnostico/log.hpp"
#include "sip/alvos_log.hpp"

namespace brivo::sip {

using nucleo::falha;

// Host only: the port argument is left empty, so a port in the registration URI does not reach the
// addresses built from this text.
std::string texto_dominio(const pilha::UriSip& uri_registro) {
    return pilha::escrever_hostport(uri_registro.host, uri_registro.tipo_host, std::nullopt);
}

nucleo::Resultado<ConviteMontado> montar_convite(const RamalConvite& ramal, std::string_view numero,
                                                 std::string oferta, const MontarContato& montar_contato) {
    // "#" não pode ficar cru na parte de usuário (RFC 3261 §25.1): vai escapado, e o leitor o
    // devolve como "#"; sem isso um código como *72# não discaria.
    std::string usuario_destino;
    // For example, *72# becomes sip:*72%23@ followed by the domain. Other characters pass
    // unchanged, and the parser decides whether they fit.
    for (const char c : numero) usuario_destino += c == '#' ? std::string("%23") : std::string(1, c);
    const std::string texto_destino = "sip:" + usuario_destino + "@" + texto_dominio(ramal.uri_registro);
    auto destino = pilha::analisar_uri_sip(api::aparar_espacos(texto_destino));
    if (!destino) {
        return falha("Número inválido para esta central (" + std::string(numero) + "): " + destino.erro().exibir());
    }
    auto contato = montar_contato(ramal.usuario);
    if (!contato) return falha("Não foi possível montar o endereço de contato: " + contato.erro().exibir());

    ConviteMontado convite;
    convite.destino = std::move(*destino);
    convite.origem = ramal.uri_registro;
    convite.contato = std::move(*contato);
    convite.corpo = std::move(oferta);
    convite.credencial = ramal.credencial;

    // The contact builder received the user as configured, while both checks below compare with
    // the trimmed form. From and Contact must therefore carry the user without surrounding spaces,
    // or the call stops here with a message naming the header at fault.
    const std::string usuario(api::aparar_espacos(ramal.usuario));
    if (convite.origem.usuario != usuario) {
        return falha("A identidade SIP da chamada está inválida: esperado o usuário do ramal '" + usuario +
                     "' no From.");
    }
    if (convite.contato.usuario != usuario) {
        return falha("O contato SIP da chamada está inválido: esperado o usuário do ramal '" + usuario +
                     "' no Contact.");
    }
    if (api::em_branco(convite.credencial->usuario)) return falha("O usuário de autenticação SIP está vazio.");
    return convite;
}

void registrar_log_convite(const ConviteMontado& convite, std::string_view central, std::string_view transporte,
                           const std::optional<std::string>& socket_rtp) {
    // Written once and logged as both Request-URI and To, which are the same address in this
    // INVITE.
    const std::string destino = pilha::escrever(convite.destino);
    LOG_INFO(alvo_log::chamada,
             "[sip >] INVITE · Request-URI={} · From={} · To={} · Contact={} · username digest={} · central={} · "
             "transporte={}",
             destino, pilha::escrever(convite.origem), destino, pilha::escrever(convite.contato),
             convite.credencial ? convite.credencial->usuario : std::string("(ausente)"), central, transporte);
    // The whole SDP goes out only at debug level; the line above keeps the info log to addresses
    // and names.
    LOG_DEBUG(alvo_log::chamada, "[sip >] mídia do INVITE · socket RTP={} · SDP enviado:\n{}",
              socket_rtp.value_or("(indisponível)"), convite.corpo);
}

nucleo::Resultado<pilha::UriSip> destino_transferencia(std::string_view destino, std::string_view dominio) {
    const std::string aparado(api::aparar_espacos(destino));
    const auto invalido = [&](const std::string& motivo) {
        return falha("Destino inválido (" + aparado + "): " + motivo);
    };
    // These characters would change the structure of the URI instead of staying in its user part:
    // "200;x=1" would bring in a parameter and "200@outro" a second separator. The range from \t
    // to \r also covers line breaks.
    for (const char c : aparado) {
        const bool branco = c == ' ' || (c >= '\t' && c <= '\r');
        if (branco || c == ';' || c == '?' || c == '@' || c == '<' || c == '>') {
            return invalido("use só o número ou o usuário do destino, sem espaços nem ; ? @ < >");
        }
    }
    // Um espaço Unicode no meio (U+00A0…) também não cabe numa URI: o leitor o recusa.
    auto uri = pilha::analisar_uri_sip("sip:" + aparado + "@" + std::string(dominio));
    if (!uri) return invalido(uri.erro().exibir());
    // An empty destination passes the loop above untouched and yields "sip:@" plus the domain; if
    // the parser accepts that, the missing user is caught here.
    if (!uri->tem_usuario()) return invalido("informe o número ou o usuário do destino");
    return std::move(*uri);
}

}  // namespace brivo::sip
