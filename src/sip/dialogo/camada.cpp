// A camada: a tabela dos diálogos, a porta dos pedidos do par (o roteamento, e todo 481 a quem não
// tem diálogo) e os ganchos do endpoint. Tudo aqui roda no strand do endpoint, salvo o que diz o
// contrário.
#include "sip/dialogo/camada_interno.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/runtime.hpp"
#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/endereco.hpp"

namespace brivo::sip::dialogo {

using namespace pilha;
using namespace interno;

namespace {

/// A identidade de diálogo de uma resposta que nós enviamos: a tag do To é a nossa.
std::optional<IdDialogo> id_de_resposta_enviada(const Mensagem& r) {
    auto id = id_de_resposta(r);
    if (!id || id->tag_remota.empty()) return std::nullopt;
    return IdDialogo{id->call_id, id->tag_remota, id->tag_local};
}

}  // namespace

std::string_view nome_evento(TipoEvento t) {
    static constexpr std::string_view nomes[] = {"Calling", "Trying", "Early",   "WaitAck", "Confirmed",
                                                 "Updated", "Publish", "Notify", "Refer",   "Message",
                                                 "Info",    "Options", "Ack",     "Terminated"};
    return nomes[static_cast<int>(t)];
}

CamadaDialogos::CamadaDialogos(std::shared_ptr<Endpoint> ep) : endpoint_(std::move(ep)), strand_(endpoint_->strand()) {}

void CamadaDialogos::conferir_strand(const char* onde) const { nucleo::conferir_strand(strand_, onde); }

std::shared_ptr<CamadaDialogos> CamadaDialogos::criar(std::shared_ptr<Endpoint> endpoint) {
    std::shared_ptr<CamadaDialogos> c(new CamadaDialogos(std::move(endpoint)));
    c->ligar_ganchos();
    c->abrir_porta();
    return c;
}

void CamadaDialogos::abrir_porta() {
    // Os pedidos de dentro de um diálogo a camada lê ela mesma, no strand, assim que chegam: não
    // esperam o agente voltar à porta (ele pode estar tocando um INVITE). A tarefa acaba quando o
    // endpoint fecha, ou no primeiro pedido depois que a camada sumiu (esse fica sem resposta,
    // como os que ninguém lê).
    auto ler = [fraca = weak_from_this(), ep = endpoint_]() -> asio::awaitable<void> {
        while (auto tx = co_await ep->proxima_requisicao(Endpoint::Filas::no_dialogo)) {
            auto c = fraca.lock();
            if (!c) co_return;
            c->rotear_no_dialogo(std::move(*tx));
        }
    };
    asio::co_spawn(strand_, std::move(ler), asio::detached);
}

void CamadaDialogos::ligar_ganchos() {
    std::weak_ptr<CamadaDialogos> fraca = weak_from_this();
    // Os ganchos rodam no strand do endpoint, que é o da camada.
    Endpoint::GanchosDialogo g;
    g.ack = [fraca](const Mensagem& ack) {
        auto c = fraca.lock();
        if (!c) return;
        c->conferir_strand("camada: ACK");
        auto id = id_de_requisicao_recebida(ack);
        if (!id) return;
        if (auto d = c->buscar_id(*id)) d->receber_ack(ack);
    };
    g.cancelado = [fraca](const Mensagem& r) {
        auto c = fraca.lock();
        if (!c) return;
        c->conferir_strand("camada: cancelado");
        auto id = id_de_resposta_enviada(r);
        if (!id) return;
        if (auto d = std::dynamic_pointer_cast<DialogoServidor>(c->buscar_id(*id))) d->ao_cancelado();
    };
    endpoint_->definir_ganchos_dialogo(std::move(g));
    // Um 2xx de INVITE que chega depois da transação (repetição tardia, ou de outro ramo): o
    // diálogo do nosso INVITE manda o ACK (e o BYE, num ramo que não é o dele). Sem diálogo
    // nosso, o 2xx é descartado (RFC 6026 §8.9).
    endpoint_->definir_receptor_2xx([fraca](Mensagem m) {
        auto c = fraca.lock();
        if (!c) return;
        c->conferir_strand("camada: 2xx sem transação");
        auto id = id_de_resposta(m);
        if (!id) return;
        if (auto d = c->cliente_de(*id)) d->ao_receber(m);
    });
}

nucleo::Resultado<ConviteIniciado, ErroSip> CamadaDialogos::convidar(OpcoesConvite o, EmissorEventos eventos) {
    auto sorteio_tag = endpoint_->nova_tag();
    auto sorteio_cid = endpoint_->novo_call_id();
    if (!sorteio_tag || !sorteio_cid)
        return nucleo::falha(erro_dialogo(sorteio_tag ? sorteio_cid.erro() : sorteio_tag.erro(), "INVITE"));
    auto tag = std::move(*sorteio_tag);
    auto cid = std::move(*sorteio_cid);
    auto inv = Mensagem::nova_requisicao("INVITE", escrever(o.destino));
    inv.adicionar("Max-Forwards", "70");
    inv.adicionar("From", "<" + escrever(o.origem) + ">;tag=" + tag);
    inv.adicionar("To", "<" + escrever(o.destino) + ">");
    inv.adicionar("Call-ID", cid);
    inv.adicionar("CSeq", "1 INVITE");
    inv.adicionar("Contact", "<" + escrever(o.contato) + ">");
    if (!endpoint_->opcoes().allow.empty()) {
        std::string allow;
        for (auto& a : endpoint_->opcoes().allow) allow += (allow.empty() ? "" : ", ") + a;
        inv.adicionar("Allow", allow);
    }
    if (!o.corpo.empty()) inv.adicionar("Content-Type", o.tipo_conteudo);
    inv.corpo = std::move(o.corpo);
    std::shared_ptr<DialogoCliente> d(
        new DialogoCliente(shared_from_this(), std::move(eventos), std::move(o.credencial), escrever(o.contato)));
    // O id já se vê daqui; a entrada na tabela a tarefa põe no strand, antes de o INVITE sair.
    d->id_visivel_.store(std::make_shared<const IdDialogo>(IdDialogo{cid, tag, {}}), std::memory_order_release);
    auto par = nucleo::canal_unico<RespostaNoDialogo>();
    auto tarefa = [d, inv = std::move(inv), chave = IdDialogo{cid, tag, {}},
                   e = std::move(par.first)]() mutable -> asio::awaitable<void> {
        co_await d->conduzir(std::move(inv), std::move(chave), std::move(e));
    };
    asio::co_spawn(strand_, std::move(tarefa), asio::detached);
    return ConviteIniciado{std::move(d), std::move(par.second)};
}

asio::awaitable<std::optional<std::shared_ptr<TransacaoServidor>>> CamadaDialogos::proximo_convite() {
    auto self = shared_from_this();
    for (;;) {
        // A espera pelo endpoint é cancelável sem perder pedido; o que ela trouxe é atendido aqui
        // mesmo (nada disso toca a tabela, então não precisa do strand).
        auto proxima = co_await endpoint_->proxima_requisicao(Endpoint::Filas::fora_de_dialogo);
        if (!proxima) co_return std::nullopt;
        if (auto novo = sem_dialogo(std::move(*proxima))) co_return novo;
    }
}

void CamadaDialogos::rotear_no_dialogo(std::shared_ptr<TransacaoServidor> tx) {
    conferir_strand("camada: rotear");
    const auto& req = tx->requisicao();
    if (req.metodo == "ACK") return;  // ACK nunca tem resposta
    if (auto id = id_de_requisicao_recebida(req)) {
        if (auto d = buscar_id(*id)) {
            d->processar(std::move(tx));
            return;
        }
    }
    (void)sem_dialogo(std::move(tx));
}

std::shared_ptr<TransacaoServidor> CamadaDialogos::sem_dialogo(std::shared_ptr<TransacaoServidor> tx) {
    const auto& req = tx->requisicao();
    if (req.metodo == "ACK") return nullptr;
    if (req.metodo == "INVITE") {
        auto id = id_de_requisicao_recebida(req);
        if (!id) {
            recusar_sem_dialogo(tx, erro_dialogo("INVITE sem tag no From"));
            return nullptr;
        }
        // Um re-INVITE de um diálogo que não existe não abre sessão.
        if (!id->tag_local.empty()) {
            recusar_sem_dialogo(tx, erro_dialogo("diálogo inexistente", id->tag_local));
            return nullptr;
        }
        return tx;
    }
    LOG_DEBUG(alvo_log_entrante, "[entrante] recebido {}", req.metodo);
    // Um CANCEL sem INVITE pendente não tem o que cancelar (RFC 3261 §9.2); os outros pedidos
    // avulsos (também um BYE de um diálogo que a tabela não tem) são só confirmados.
    responder(tx, req.metodo == "CANCEL" ? 481 : 200);
    return nullptr;
}

void CamadaDialogos::recusar_sem_dialogo(const std::shared_ptr<TransacaoServidor>& tx, const ErroSip& erro) {
    LOG_DEBUG(alvo_log_entrante, "[entrante] transação sem diálogo: {}", erro.exibir());
    responder(tx, 481);
}

asio::awaitable<nucleo::Resultado<std::shared_ptr<DialogoServidor>, ErroSip>> CamadaDialogos::servidor(
    std::shared_ptr<TransacaoServidor> invite, EmissorEventos eventos, std::optional<UriSip> contato) {
    auto self = shared_from_this();
    auto montar = [self, invite = std::move(invite), eventos = std::move(eventos), contato = std::move(contato)]() mutable {
        return self->criar_servidor(std::move(invite), std::move(eventos), std::move(contato));
    };
    co_return co_await no_strand(strand_, std::move(montar));
}

nucleo::Resultado<std::shared_ptr<DialogoServidor>, ErroSip> CamadaDialogos::criar_servidor(
    std::shared_ptr<TransacaoServidor> invite, EmissorEventos eventos, std::optional<UriSip> contato) {
    conferir_strand("camada: servidor");
    const auto& req = invite->requisicao();
    // Sem diálogo, a transação recebe aqui o 481 (a porta dá o mesmo aos que ela já reconhece).
    auto recusar = [&](ErroSip erro) {
        recusar_sem_dialogo(invite, erro);
        return nucleo::falha(std::move(erro));
    };
    if (req.metodo != "INVITE") return recusar(erro_dialogo("não é INVITE", req.metodo));
    auto id = id_de_requisicao_recebida(req);
    if (!id) return recusar(erro_dialogo("INVITE sem tag no From"));
    if (!id->tag_local.empty()) return recusar(erro_dialogo("diálogo inexistente", id->tag_local));
    auto d = Dialogo::como_uas(req, invite->tag());
    if (!d.ok()) return recusar(d.erro());
    auto chave = d->id();
    const auto& timers = endpoint_->opcoes().timers;
    ConviteServidor maquina(std::move(*d), timers.t1, timers.t2);
    auto uri = contato ? escrever(*contato) : escrever(endpoint_->contato(""));
    std::shared_ptr<DialogoServidor> s(
        new DialogoServidor(shared_from_this(), std::move(eventos), std::move(uri), std::move(invite), std::move(maquina)));
    s->rechavear(chave);
    return s;
}

std::shared_ptr<DialogoConvite> CamadaDialogos::buscar_id(const IdDialogo& id) const {
    auto it = tabela_.find(id);
    return it == tabela_.end() ? nullptr : it->second;
}

std::shared_ptr<DialogoCliente> CamadaDialogos::cliente_de(const IdDialogo& id) const {
    // O 2xx de outro ramo tem outra tag do par: vale o nosso INVITE (Call-ID e a nossa tag).
    auto it = tabela_.find(id);
    if (it == tabela_.end()) it = tabela_.lower_bound(IdDialogo{id.call_id, id.tag_local, {}});
    for (; it != tabela_.end() && it->first.call_id == id.call_id && it->first.tag_local == id.tag_local; ++it)
        if (auto d = std::dynamic_pointer_cast<DialogoCliente>(it->second)) return d;
    return nullptr;
}

void CamadaDialogos::inserir(const IdDialogo& id, std::shared_ptr<DialogoConvite> d) {
    conferir_strand("camada: inserir");
    tabela_[id] = std::move(d);
    quantos_.store(tabela_.size(), std::memory_order_release);
}

void CamadaDialogos::remover(const IdDialogo& id, const DialogoConvite* d) {
    conferir_strand("camada: remover");
    auto it = tabela_.find(id);
    if (it != tabela_.end() && it->second.get() == d) tabela_.erase(it);
    quantos_.store(tabela_.size(), std::memory_order_release);
}

}  // namespace brivo::sip::dialogo
