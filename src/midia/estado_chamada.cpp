#include "midia/estado_chamada.hpp"

#include "nucleo/tempo.hpp"

namespace brivo::midia {

namespace {

// Um tique que chega mais atrasado que isto reinicia a grade a partir de agora.
constexpr auto tolerancia_atraso = std::chrono::milliseconds(5);

struct Serializar {
    nlohmann::ordered_json operator()(const fase_chamada::Ociosa&) const {
        return {{"fase", "ociosa"}};
    }
    nlohmann::ordered_json operator()(const fase_chamada::Chamando& e) const {
        return {{"fase", "chamando"}, {"numero", e.numero}};
    }
    nlohmann::ordered_json operator()(const fase_chamada::Tocando& e) const {
        return {{"fase", "tocando"}, {"numero", e.numero}};
    }
    nlohmann::ordered_json operator()(const fase_chamada::EmChamada& e) const {
        return {{"fase", "em_chamada"}, {"numero", e.numero}, {"desde_seg", e.desde_seg}};
    }
    nlohmann::ordered_json operator()(const fase_chamada::Encerrada& e) const {
        return {{"fase", "encerrada"}, {"motivo", e.motivo}, {"duracao_seg", e.duracao_seg}};
    }
};

}  // namespace

nlohmann::ordered_json serializar_estado_chamada(const EstadoChamada& estado) {
    return std::visit(Serializar{}, estado);
}

asio::awaitable<void> relogio_da_chamada(std::string numero,
                                         std::chrono::steady_clock::time_point inicio,
                                         nucleo::TokenCancelamento cancelamento,
                                         nucleo::EmissorVigia<EstadoChamada> canal) {
    using std::chrono::steady_clock;
    auto proximo = steady_clock::now();
    for (;;) {
        auto espera = nucleo::prazo_ate(proximo);
        if (!co_await nucleo::ate_cancelar(cancelamento, std::move(espera))) break;
        const auto agora = steady_clock::now();
        canal.enviar(fase_chamada::EmChamada{numero, nucleo::segundos_inteiros(inicio, agora)});
        proximo = (agora - proximo > tolerancia_atraso ? agora : proximo) + std::chrono::seconds(1);
    }
    const auto fim = steady_clock::now();
    canal.enviar(fase_chamada::Encerrada{motivo_chamada_encerrada,
                                         nucleo::segundos_inteiros(inicio, fim)});
}

}  // namespace brivo::midia
