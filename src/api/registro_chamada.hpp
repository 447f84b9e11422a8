#pragma once
// Os registros de chamada no painel: aberto quando a chamada começa (POST) e fechado com o
// desfecho quando ela termina (PATCH). Chamados pelo agente SIP, que entrega os slots do
// estado do aplicativo que cada operação trava. Nenhuma falha chega a quem chama: cada uma
// vira no máximo um aviso no log.

#include "api/aplicar_sessao.hpp"
#include "api/contatos.hpp"
#include "nucleo/trava_assincrona.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brivo::api {

/// O slot `id_registro_chamada`: o id do registro da chamada atual (o aberto por último), enquanto
/// não for fechado.
using SlotIdRegistro = nucleo::TravaOrdenada<std::optional<std::int64_t>>;

/// O registro de uma chamada no painel, que a própria chamada (a tentativa, depois a chamada
/// estabelecida) carrega: é aberto uma vez e fechado no máximo uma vez, por quem pedir primeiro.
/// Um registro perdido é histórico perdido, então o fechamento não depende de o id ainda estar
/// no slot: uma chamada empurrada por outra fecha o seu. Um fechamento pedido antes de a
/// abertura responder fica guardado e sai logo depois dela. Seguro entre threads.
class RegistroChamada {
public:
    struct Fechamento {
        std::string status;
        std::uint64_t duracao_seg = 0;
    };

    /// A abertura acabou: com o id do painel, ou sem (sem sessão, ou o painel recusou). Devolve o
    /// fechamento pedido enquanto ela corria, que quem abriu envia já; daí em diante o
    /// registro conta como fechado.
    std::optional<Fechamento> ao_abrir(std::optional<std::int64_t> id);
    /// Pede o fechamento. O id a fechar agora (uma vez só na vida do registro); nada quando ele
    /// ainda abre (o pedido fica guardado, o primeiro vale), quando não foi aberto ou quando já
    /// foi fechado.
    std::optional<std::int64_t> pedir_fechamento(Fechamento fechamento);

private:
    enum class Fase { abrindo, aberto, fechado };
    std::mutex m_;
    Fase fase_ = Fase::abrindo;
    std::optional<std::int64_t> id_;
    std::optional<Fechamento> pedido_;
};

/// Sem sessão não faz nada além de dar o registro por encerrado. Com sessão, segura
/// `sessao_painel` durante toda a troca (as aberturas e fechamentos passam um de cada vez) e,
/// com um id na resposta, guarda-o em `registro` e em `id_registro` (tomada ainda com a sessão
/// segura), trocando o que houver; se o fechamento já foi pedido, manda-o na hora e o slot fica
/// como estava. A discagem a chama depois de entregar o INVITE à pilha, para o POST não atrasar
/// a chamada. Aqui e abaixo, `posse` é a da tarefa que chama (que pode segurar outras travas do
/// estado).
asio::awaitable<void> abrir_registro_chamada(SlotSessaoPainel& sessao, SlotIdRegistro& id_registro,
                                             std::shared_ptr<RegistroChamada> registro, std::string direcao,
                                             std::string numero, std::optional<Contato> contato,
                                             nucleo::OrdemTravas posse);

/// Esvazia `contato_atual` e fecha o registro da chamada (`fechar_registro`).
asio::awaitable<void> fechar_registro_chamada(SlotContatoAtual& contato_atual, SlotIdRegistro& id_registro,
                                              SlotSessaoPainel& sessao, std::shared_ptr<RegistroChamada> registro,
                                              std::string status, std::uint64_t duracao_seg,
                                              nucleo::OrdemTravas posse);

/// Fecha o registro, se ainda não foi fechado, sem tocar no contato (que pode ser já o de outra
/// chamada): tira o id de `id_registro` quando é o dele, depois segura a sessão para o PATCH,
/// uma trava de cada vez; o status da resposta não é examinado. Sem registro, nada.
asio::awaitable<void> fechar_registro(SlotIdRegistro& id_registro, SlotSessaoPainel& sessao,
                                      std::shared_ptr<RegistroChamada> registro, std::string status,
                                      std::uint64_t duracao_seg, nucleo::OrdemTravas posse);

/// O PATCH do fechamento. Qualquer resposta é sucesso; a falha é a frase do transporte.
asio::awaitable<nucleo::Resultado<void>> enviar_fechamento_registro(const SessaoPainel& sessao, std::int64_t id,
                                                                    std::string status, std::uint64_t duracao_seg);

}  // namespace brivo::api
