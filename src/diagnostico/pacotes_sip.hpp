#pragma once
// O log de pacotes SIP: com TRACE habilitado para "app_tui_lib::sip::pacotes", cada mensagem
// que a pilha envia ou recebe vai inteira para o log, com a resposta digest escondida.
//
// Esta camada fica abaixo da pilha SIP: recebe o texto da mensagem e o endereço já em texto.
// O texto só é pedido (e montado) depois que o filtro aceitou o alvo.

#include "diagnostico/log.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brivo::diagnostico {

inline constexpr std::string_view alvo_pacotes_sip = "app_tui_lib::sip::pacotes";

/// O endereço de um pacote como a pilha o imprime: transporte ("UDP", "TCP", "TLS"; vazio
/// quando desconhecido) e "host:porta".
struct EnderecoPacote {
    std::string transporte;
    std::string host_porta;
};

/// A linha com toda resposta digest escondida, se for uma linha Authorization ou
/// Proxy-Authorization (qualquer caixa, espaços antes dos dois-pontos).
std::string ocultar_linha_autorizacao(std::string_view linha);

/// O texto com as linhas unidas por CR LF e as respostas digest escondidas. Uma linha de
/// continuação (começa com espaço ou tab) segue a regra do cabeçalho a que pertence.
std::string ocultar_credenciais_sip(std::string_view texto);

/// "UDP 10.0.0.5:5060"; sem endereço, o texto que diz por quê.
std::string texto_endereco_pacote(const std::optional<EnderecoPacote>& endereco, bool enviado);

/// Sem estado: uma instância serve qualquer pilha e qualquer thread.
class InspetorPacotesSip {
public:
    /// O filtro em vigor deixa passar TRACE para o alvo dos pacotes?
    static bool ativo() {
        return nivel_pode_passar(Nivel::trace) && habilitado(alvo_pacotes_sip, Nivel::trace);
    }

    /// `texto` é chamado (uma vez) só quando o log está ativo; devolve a mensagem na forma do fio.
    template <class FonteTexto>
    void registrar_pacote_enviado(FonteTexto&& texto,
                                  const std::optional<EnderecoPacote>& destino) const {
        if (!ativo()) return;
        registrar(true, texto(), destino);
    }

    template <class FonteTexto>
    void registrar_pacote_recebido(FonteTexto&& texto,
                                   const std::optional<EnderecoPacote>& origem) const {
        if (!ativo()) return;
        registrar(false, texto(), origem);
    }

private:
    static void registrar(bool enviado, std::string_view texto,
                          const std::optional<EnderecoPacote>& endereco);
};

}  // namespace brivo::diagnostico
