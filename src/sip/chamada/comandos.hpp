#pragma once
// Os corpos dos comandos da chamada: discar, estado da chamada, desligar, DTMF, mudo, espera
// (re-INVITE com a=sendonly ou a=sendrecv) e transferência (REFER cego, e BYE quando a central o
// aceita); valem para a chamada feita e para a atendida.
// Recebem os compartimentos do estado do aplicativo que travam (cópias de TravaOrdenada são o
// mesmo compartimento, então as tarefas de fundo da discagem guardam as suas).

#include "api/contatos.hpp"
#include "api/registro_chamada.hpp"
#include "midia/dispositivos_audio.hpp"
#include "midia/estado_chamada.hpp"
#include "midia/plataforma_audio.hpp"
#include "nucleo/resultado.hpp"
#include "nucleo/trava_assincrona.hpp"
#include "sip/chamada/chamada.hpp"
#include "sip/registro/comandos.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace brivo::sip {

using SlotChamadaAtual = nucleo::TravaOrdenada<std::optional<std::shared_ptr<ChamadaAtual>>>;
using SlotDiscagem = nucleo::TravaOrdenada<std::optional<std::shared_ptr<DiscagemPendente>>>;
using SlotMotivo = nucleo::TravaOrdenada<std::optional<std::string>>;

/// Os compartimentos que a chamada feita usa além da sessão SIP. Ordem das travas: discagem,
/// chamada_atual, motivo_encerramento, sessao_painel, id_registro_chamada, contato_atual.
struct SlotsChamada {
    SlotDiscagem discagem;
    SlotChamadaAtual chamada_atual;
    SlotMotivo motivo_encerramento;
    api::SlotSessaoPainel sessao_painel;
    api::SlotIdRegistro id_registro_chamada;
    api::SlotContatoAtual contato_atual;
};

/// Disca para `numero`: encerra a chamada em curso e cancela a tentativa ainda sem resposta,
/// identifica o número no painel, confere o registro (esperando até 15 s um registro em
/// andamento), entrega o INVITE à pilha, guarda a tentativa (encerrando o que tenha virado
/// chamada ou tentativa enquanto isso), abre o registro da chamada e deixa as tarefas do
/// desfecho rodando. Volta chamando{número normalizado} sem esperar a central, ou a frase da
/// falha.
asio::awaitable<nucleo::Resultado<midia::EstadoChamada>> discar(SlotSessaoSip sessao_sip, SlotsChamada slots,
                                                               std::shared_ptr<midia::PlataformaAudio> audio,
                                                               std::string numero, midia::Dispositivos dispositivos);

/// O estado para a interface: o da chamada atual (entregue uma vez quando encerrada, fechando
/// o registro), senão chamando da tentativa, senão o motivo guardado uma vez, senão ociosa.
asio::awaitable<midia::EstadoChamada> tui_estado_chamada(SlotsChamada slots);

/// Encerra o que houver: a chamada com BYE, a tentativa com CANCEL (a tentativa é cancelada
/// também quando há chamada), com o fim local e o registro fechado em todo caso. Falha só
/// com a frase de uma central que não confirmou.
asio::awaitable<nucleo::Resultado<void>> tui_desligar(SlotsChamada slots);

/// Põe o primeiro caractere de `digito` na fila de DTMF da chamada atual.
asio::awaitable<nucleo::Resultado<void>> tui_dtmf(SlotChamadaAtual chamada_atual, std::string digito);

/// Liga ou desliga o mudo da chamada atual; o valor depois da troca (false sem chamada).
asio::awaitable<bool> tui_mudo(SlotChamadaAtual chamada_atual, bool mudo);

/// O prazo da central para responder ao re-INVITE de espera.
inline constexpr std::chrono::seconds prazo_espera{4};

/// A espera da chamada depois do comando, ou a frase da falha. Só um 2xx muda a espera. Não segura
/// compartimento enquanto espera a central.
asio::awaitable<nucleo::Resultado<bool>> tui_espera(SlotChamadaAtual& chamada_atual, bool em_espera,
                                                    std::chrono::steady_clock::duration prazo = prazo_espera);

/// REFER cego para `destino` no domínio da sessão. Com um 2xx a chamada sai do compartimento
/// (se ainda é a mesma), recebe BYE e o registro fecha "atendida"; qualquer outro desfecho deixa
/// a chamada como estava e responde a frase. Não segura compartimento enquanto espera a central.
asio::awaitable<nucleo::Resultado<void>> tui_transferir(SlotSessaoSip sessao_sip, SlotsChamada slots,
                                                        std::string destino);

/// Encerra uma chamada que saiu do compartimento (BYE com prazo) e fecha o registro dela
/// "atendida" com os seus segundos, esvaziando o contato. A frase do BYE que falhou, se falhou.
/// `posse` é a da tarefa que chama.
asio::awaitable<nucleo::Resultado<void>> encerrar_e_registrar(api::SlotContatoAtual& contato_atual,
                                                              api::SlotIdRegistro& id_registro,
                                                              api::SlotSessaoPainel& sessao_painel,
                                                              std::shared_ptr<ChamadaAtual> chamada,
                                                              nucleo::OrdemTravas posse);

}  // namespace brivo::sip
