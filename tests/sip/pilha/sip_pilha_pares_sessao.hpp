#pragma once
// Apoio dos testes de pares da pilha: um endpoint aberto contra um par em 127.0.0.1, com o laço
// rodando num runtime do teste, e um inspetor que grava o que passou.

#include "apoio/kamailio.hpp"
#include "apoio/pki_teste.hpp"
#include "nucleo/runtime.hpp"
#include "sip/pilha/registro_cliente.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace brivo::teste_pilha {

using namespace brivo::sip::pilha;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

inline const UriSip aor_7001 = montar_uri_sip("7001", "pbx.test", std::nullopt, Protocolo::udp);

/// Guarda toda mensagem que o endpoint envia e recebe.
class Gravador final : public InspetorMensagens {
public:
    void enviada(const Mensagem& m, std::string_view, const EnderecoTransporte&) override {
        std::lock_guard t(m_);
        enviadas_.push_back(m);
    }
    void recebida(const Mensagem& m, std::string_view, const EnderecoTransporte&) override {
        std::lock_guard t(m_);
        recebidas_.push_back(m);
    }
    std::vector<Mensagem> enviadas(std::string_view metodo) { return requisicoes(enviadas_, metodo); }
    /// As enviadas do método, uma por Call-ID e CSeq: sem as repetições do Timer A ou E nem o ACK
    /// repetido a cada 2xx repetido. Com a máquina carregada, a resposta do par pode passar do
    /// T1, e a contagem das enviadas mudaria com o relógio.
    std::vector<Mensagem> enviadas_sem_repeticao(std::string_view metodo) {
        std::vector<Mensagem> r;
        std::set<std::pair<std::string, std::string>> vistas;
        for (auto& m : enviadas(metodo)) {
            auto cid = m.valor("Call-ID");
            auto cs = m.valor("CSeq");
            if (vistas.emplace(std::string(cid.value_or("")), std::string(cs.value_or(""))).second) r.push_back(m);
        }
        return r;
    }
    std::vector<Mensagem> recebidas(std::string_view metodo) { return requisicoes(recebidas_, metodo); }

    std::vector<Mensagem> respostas(std::uint16_t status) {
        std::lock_guard t(m_);
        std::vector<Mensagem> r;
        for (auto& m : enviadas_)
            if (m.eh_resposta() && m.status == status) r.push_back(m);
        return r;
    }

    std::size_t respostas_enviadas(std::uint16_t status) {
        std::lock_guard t(m_);
        std::size_t n = 0;
        for (auto& m : enviadas_) n += m.eh_resposta() && m.status == status;
        return n;
    }

private:
    std::vector<Mensagem> requisicoes(const std::vector<Mensagem>& lista, std::string_view metodo) {
        std::lock_guard t(m_);
        std::vector<Mensagem> r;
        for (auto& m : lista)
            if (m.eh_requisicao() && m.metodo == metodo) r.push_back(m);
        return r;
    }

    std::mutex m_;
    std::vector<Mensagem> enviadas_, recebidas_;
};

template <class T>
T esperar(std::future<T>& f, std::chrono::seconds prazo = 30s) {
    if (f.wait_for(prazo) != std::future_status::ready) throw std::runtime_error("sem conclusão no prazo");
    return f.get();
}

/// Roda a corrotina no executor e espera o valor (Resultado não tem construtor padrão, que o
/// co_spawn com use_future exige).
template <class T>
T rodar(asio::any_io_executor ex, asio::awaitable<T> a, std::chrono::seconds prazo) {
    auto f = asio::co_spawn(
        ex,
        [a = std::move(a)]() mutable -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(a);
        },
        asio::use_future);
    return *esperar(f, prazo);
}

/// Um endpoint aberto com o seu laço rodando no runtime do teste.
struct Sessao {
    std::shared_ptr<Endpoint> ep;
    std::shared_ptr<Gravador> gravador = std::make_shared<Gravador>();
    std::future<ErroSip> laco;

    ~Sessao() {
        if (ep) {
            ep->fechar();
            if (laco.valid()) laco.wait_for(5s);
        }
    }
};

struct Ambiente {
    nucleo::Runtime rt{2, 1};
    ~Ambiente() { rt.parar(); }

    nucleo::Resultado<std::shared_ptr<Transporte>, ErroSip> abrir(Protocolo p, std::uint16_t porta,
                                                                   OpcoesTls tls = {}) {
        auto ip = asio::ip::make_address("127.0.0.1");
        if (p == Protocolo::udp) return abrir_udp(rt.executor(), ip);
        asio::ip::tcp::endpoint destino(ip, porta);
        if (p == Protocolo::tcp) return rodar(rt.executor(), conectar_tcp(rt.executor(), destino, tls), 30s);
        return rodar(rt.executor(), conectar_tls(rt.executor(), destino, tls), 30s);
    }

    std::unique_ptr<Sessao> sessao(Protocolo p, std::uint16_t porta, OpcoesTls tls = {},
                                   std::shared_ptr<InspetorMensagens> inspetor = nullptr,
                                   OpcoesEndpoint o = {}) {
        auto t = abrir(p, porta, tls);
        if (!t.ok()) throw std::runtime_error(t.erro().exibir());
        auto s = std::make_unique<Sessao>();
        o.allow = {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO", "REFER", "NOTIFY"};
        o.inspetor = inspetor ? inspetor : s->gravador;
        s->ep = Endpoint::criar(rt.executor(), o, *t,
                                {p, asio::ip::make_address("127.0.0.1"), porta});
        s->laco = asio::co_spawn(rt.executor(), s->ep->executar(), asio::use_future);
        return s;
    }

    /// REGISTER com o prazo do chamador.
    nucleo::Resultado<Mensagem, ErroSip> registrar(ClienteRegistro& c, std::chrono::milliseconds prazo,
                                                   std::uint32_t expira = 300) {
        auto espera = [&]() -> asio::awaitable<nucleo::Resultado<Mensagem, ErroSip>> {
            asio::steady_timer t(co_await asio::this_coro::executor, prazo);
            auto r = co_await (c.registrar(aor_7001, expira) || t.async_wait(asio::use_awaitable));
            if (r.index() == 1)
                co_return nucleo::falha(ErroSip{TipoErroSip::generico, "prazo do chamador", {}});
            co_return std::get<0>(std::move(r));
        };
        return rodar(rt.executor(), espera(),
                     std::chrono::duration_cast<std::chrono::seconds>(prazo) + 10s);
    }
};

inline ClienteRegistro novo_cliente(Sessao& s, const std::string& senha = "segredo-de-teste") {
    ClienteRegistro c(s.ep, CredencialDigest{"7001", senha, std::nullopt});
    c.definir_contato(s.ep->contato("7001"));
    return c;
}

inline std::string valor(const Mensagem& m, std::string_view nome) {
    auto v = m.valor(nome);
    return v ? std::string(*v) : std::string();
}

inline std::shared_ptr<teste::PkiTeste> pki_compartilhada() {
    static auto pki = std::make_shared<teste::PkiTeste>(teste::diretorio_de_par("pki"));
    return pki;
}

}  // namespace brivo::teste_pilha
