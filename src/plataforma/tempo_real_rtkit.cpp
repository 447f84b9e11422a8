#include "plataforma/tempo_real_rtkit.hpp"

#include <dbus/dbus.h>

#include <fmt/format.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace brivo::plataforma {
namespace {

constexpr const char* nome_rtkit = "org.freedesktop.RealtimeKit1";
constexpr const char* objeto_rtkit = "/org/freedesktop/RealtimeKit1";
constexpr const char* endereco_sistema_padrao = "unix:path=/var/run/dbus/system_bus_socket";

using relogio_rtkit = std::chrono::steady_clock;

// Pela libdbus-1, que a libpulse já carrega: o pedido da thread da chamada não traz a GLib nem o
// GIO ao processo.

/// O DBusError com o seu dono: libera a mensagem ao sair.
struct ErroDbus {
    DBusError e;
    ErroDbus() { dbus_error_init(&e); }
    ~ErroDbus() { dbus_error_free(&e); }
    ErroDbus(const ErroDbus&) = delete;
    ErroDbus& operator=(const ErroDbus&) = delete;
    std::string texto() const { return e.message ? e.message : "erro desconhecido"; }
};
struct SoltaMensagem {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
// Uma conexão privada, fechada ao sair: a compartilhada da libdbus (dbus_bus_get) ficaria aberta
// com o processo e o encerraria se o barramento do sistema caísse (exit-on-disconnect).
struct FechaConexao {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using MensagemDbus = std::unique_ptr<DBusMessage, SoltaMensagem>;
using ConexaoSistema = std::unique_ptr<DBusConnection, FechaConexao>;

ErroTempoReal erro_do_pedido(const ErroDbus& erro) {
    ErroTempoReal saida{ErroTempoReal::Tipo::recusado, erro.texto()};
    if (dbus_error_has_name(&erro.e, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(&erro.e, DBUS_ERROR_TIMEOUT))
        saida.tipo = ErroTempoReal::Tipo::prazo;
    else if (dbus_error_has_name(&erro.e, DBUS_ERROR_SERVICE_UNKNOWN) ||
             dbus_error_has_name(&erro.e, DBUS_ERROR_NAME_HAS_NO_OWNER))
        saida.tipo = ErroTempoReal::Tipo::sem_servico;
    return saida;
}

/// O prazo que sobra, em ms para o D-Bus; nenhum quando acabou.
std::optional<int> restante(relogio_rtkit::time_point limite) {
    const auto falta = std::chrono::ceil<std::chrono::milliseconds>(limite - relogio_rtkit::now()).count();
    if (falta <= 0) return std::nullopt;
    return static_cast<int>(std::min<std::int64_t>(falta, 60'000));
}

/// Manda `pedido` e espera a resposta no máximo o que resta do prazo.
nucleo::Resultado<MensagemDbus, ErroTempoReal> chamar_rtkit(DBusConnection* conexao, DBusMessage* pedido,
                                                  relogio_rtkit::time_point limite) {
    const auto ms = restante(limite);
    if (!ms) return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::prazo, "prazo esgotado"});
    ErroDbus erro;
    MensagemDbus resposta(dbus_connection_send_with_reply_and_block(conexao, pedido, *ms, &erro.e));
    if (!resposta) return nucleo::falha(erro_do_pedido(erro));
    return resposta;
}

nucleo::Resultado<std::int64_t, ErroTempoReal> ler_propriedade(DBusConnection* conexao, const char* nome,
                                                               relogio_rtkit::time_point limite) {
    // Sem NO_AUTO_START: num desktop o serviço sobe pela ativação do D-Bus no primeiro pedido.
    MensagemDbus pedido(dbus_message_new_method_call(nome_rtkit, objeto_rtkit, DBUS_INTERFACE_PROPERTIES, "Get"));
    const char* interface = nome_rtkit;
    if (!pedido || !dbus_message_append_args(pedido.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &nome,
                                             DBUS_TYPE_INVALID))
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::recusado, "sem memória para o pedido"});
    auto resposta = chamar_rtkit(conexao, pedido.get(), limite);
    if (!resposta) return nucleo::falha(std::move(resposta.erro()));

    DBusMessageIter corpo;
    DBusMessageIter valor;
    if (!dbus_message_iter_init(resposta->get(), &corpo) || dbus_message_iter_get_arg_type(&corpo) != DBUS_TYPE_VARIANT)
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::recusado,
                                           fmt::format("{}: resposta {}", nome,
                                                       dbus_message_get_signature(resposta->get()))});
    dbus_message_iter_recurse(&corpo, &valor);
    switch (dbus_message_iter_get_arg_type(&valor)) {
    case DBUS_TYPE_INT32: {
        dbus_int32_t v = 0;
        dbus_message_iter_get_basic(&valor, &v);
        return std::int64_t{v};
    }
    case DBUS_TYPE_INT64: {
        dbus_int64_t v = 0;
        dbus_message_iter_get_basic(&valor, &v);
        return std::int64_t{v};
    }
    default: {
        const std::unique_ptr<char, decltype(&dbus_free)> tipo(dbus_message_iter_get_signature(&valor), &dbus_free);
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::recusado,
                                           fmt::format("{} do tipo {}", nome, tipo ? tipo.get() : "?")});
    }
    }
}

}  // namespace

nucleo::Resultado<int, ErroTempoReal> pedir_tempo_real_rtkit(int prioridade, std::chrono::milliseconds prazo) {
    const auto limite = relogio_rtkit::now() + prazo;
    // O endereço de DBUS_SYSTEM_BUS_ADDRESS, ou o socket padrão do sistema, lido a cada pedido:
    // o dbus_bus_get_private guardaria o primeiro endereço visto pelo processo.
    const char* variavel = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const char* endereco = variavel && *variavel ? variavel : endereco_sistema_padrao;
    ErroDbus erro;
    ConexaoSistema conexao(dbus_connection_open_private(endereco, &erro.e));
    if (!conexao) return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::sem_barramento, erro.texto()});
    if (!dbus_bus_register(conexao.get(), &erro.e))
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::sem_barramento, erro.texto()});

    auto maxima = ler_propriedade(conexao.get(), "MaxRealtimePriority", limite);
    if (!maxima) return nucleo::falha(std::move(maxima.erro()));
    auto rttime_max = ler_propriedade(conexao.get(), "RTTimeUSecMax", limite);
    if (!rttime_max) return nucleo::falha(std::move(rttime_max.erro()));
    const int concedida = static_cast<int>(std::min<std::int64_t>(prioridade, *maxima));
    if (concedida < 1)
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::recusado,
                                           fmt::format("MaxRealtimePriority {}", *maxima)});
    if (*rttime_max <= 0)
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::recusado,
                                           fmt::format("RTTimeUSecMax {}", *rttime_max)});

    // O serviço confere o limite rígido do processo; os dois baixam, nunca sobem (RLIM_INFINITY
    // é o maior rlim_t).
    rlimit atual{};
    if (::getrlimit(RLIMIT_RTTIME, &atual) != 0)
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::limite, std::strerror(errno)});
    const auto teto = static_cast<rlim_t>(*rttime_max);
    rlimit novo{};
    novo.rlim_max = std::min(atual.rlim_max, teto);
    novo.rlim_cur = std::min(atual.rlim_cur, novo.rlim_max);
    if (::setrlimit(RLIMIT_RTTIME, &novo) != 0)
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::limite, std::strerror(errno)});

    // O serviço reconhece o processo pelas credenciais da conexão e a thread pelo id do kernel.
    MensagemDbus pedido(dbus_message_new_method_call(nome_rtkit, objeto_rtkit, nome_rtkit, "MakeThreadRealtime"));
    const dbus_uint64_t thread = static_cast<dbus_uint64_t>(::gettid());
    const dbus_uint32_t pedida = static_cast<dbus_uint32_t>(concedida);
    if (!pedido || !dbus_message_append_args(pedido.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &pedida,
                                             DBUS_TYPE_INVALID))
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::recusado, "sem memória para o pedido"});
    auto resposta = chamar_rtkit(conexao.get(), pedido.get(), limite);
    if (!resposta) return nucleo::falha(std::move(resposta.erro()));
    return concedida;
}

}  // namespace brivo::plataforma
